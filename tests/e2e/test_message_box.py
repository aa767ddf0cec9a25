"""The report as a person sees it: a failing run under a virtual X display
shows a real window titled "Error" and waits until OK is clicked."""

import subprocess
import time
import unittest

import wine
import x_display

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class MessageBoxTest(unittest.TestCase):
    def test_the_report_waits_for_ok(self):
        for build in wine.builds():
            with self.subTest(build=build.name), x_display.VirtualDisplay() as display:
                folder = wine.fresh_folder("message_box", build.name)
                program = subprocess.Popen(
                    [str(build.loader), str(build.verline), "missing\\v.txt"], cwd=folder,
                    env=wine.environment(display=display.name), stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    window = display.wait_for_window("Error")
                    self.assertEqual(display.window_title(window), "Error")

                    screenshot = wine.WORK_DIR / f"message_box_{build.name}.png"
                    display.screenshot(screenshot)
                    self.assertTrue(screenshot.read_bytes().startswith(PNG_SIGNATURE))

                    time.sleep(1)
                    self.assertIsNone(program.poll(), "the process waits while the box is open")

                    button = display.window_pixels(window).find_button()
                    self.assertIsNotNone(button, "the box has a button")
                    display.click(window, *button)
                    self.assertEqual(program.wait(timeout=wine.RUN_TIMEOUT), 3)
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()


if __name__ == "__main__":
    unittest.main()
