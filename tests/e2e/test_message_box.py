"""The report as a person sees it: a failing run under a virtual X display
shows a real window titled "Error" and waits until OK is clicked.

The runs here have a Wine prefix of their own: Wine draws every window of a
prefix with the graphics driver of the desktop process that the prefix's
first windowed run started, and the suite's other runs, with no display,
would leave it one that draws nothing."""

import subprocess
import time
import unittest

import wine
import x_display

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class MessageBoxTest(unittest.TestCase):
    def test_the_report_waits_for_ok(self):
        for build in wine.builds():
            prefix = wine.private_prefix(build, "display")
            self.addCleanup(wine.stop_wineserver, build, prefix)
            with self.subTest(build=build.name), x_display.VirtualDisplay() as display:
                folder = wine.fresh_folder("message_box", build.name)
                program = subprocess.Popen(
                    [str(build.loader), str(build.verline), "missing\\v.txt"], cwd=folder,
                    env=wine.environment(build, display=display.name, prefix=prefix),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                try:
                    window = display.wait_for_window("Error")
                    self.assertEqual(display.window_title(window), "Error")
                    # The window exists before it is drawn: the picture is
                    # taken once its button shows.
                    button = display.wait_for_button(window)

                    screenshot = wine.WORK_DIR / f"message_box_{build.name}.png"
                    display.screenshot(screenshot, window)
                    self.assertTrue(screenshot.read_bytes().startswith(PNG_SIGNATURE))
                    self.assertGreater(display.colour_count(screenshot), 2,
                                       "the picture holds the box, not one flat colour")

                    time.sleep(1)
                    self.assertIsNone(program.poll(), "the process waits while the box is open")
                    display.click(window, *button)
                    self.assertEqual(program.wait(timeout=wine.RUN_TIMEOUT), 3)
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()


if __name__ == "__main__":
    unittest.main()
