"""The report as a person sees it: a failing run under a virtual X display
with a window manager shows a real window titled "Error", framed with that
title, and waits until OK is clicked. The shipped 32-bit program's box is
the picture of the report in docs/errors.md, docs/message_box.png, which the
test writes anew when the box looks different.

The runs here have a Wine prefix of their own: Wine draws every window of a
prefix with the graphics driver of the desktop process that the prefix's
first windowed run started, and the suite's other runs, with no display,
would leave it one that draws nothing."""

import shutil
import subprocess
import time
import unittest

import suite_folders
import time_limits
import wine_environment
import wine_prefixes
import wine_routes
import wine_runs
import x_display

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
README_PICTURE = suite_folders.SOURCE_DIR / "docs" / "message_box.png"
README_PICTURE_BUILD = "win32"


class MessageBoxTest(unittest.TestCase):
    def test_the_report_waits_for_ok(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name), x_display.VirtualDisplay() as display:
                prefix = wine_prefixes.private_prefix(build, "display", display.name)
                self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
                folder = suite_folders.fresh_folder("message_box", build.name)
                launch = self.enterContext(
                    wine_runs.Launch(build, build.verline, ["missing\\v.txt"]))
                program = subprocess.Popen(
                    launch.command(build), cwd=folder,
                    env=wine_environment.environment(build, display=display.name, prefix=prefix),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                try:
                    window = display.wait_for_window("Error", timeout=build.run_timeout)
                    self.assertEqual(display.window_title(window), "Error")
                    display.wait_for_frame(window, timeout=build.run_timeout)
                    # The window exists before it is drawn: the picture is
                    # taken once its button shows.
                    button = display.wait_for_button(window, timeout=build.run_timeout)

                    screenshot = suite_folders.WORK_DIR / f"message_box_{build.name}.png"
                    display.screenshot(screenshot, window)
                    self.assertTrue(screenshot.read_bytes().startswith(PNG_SIGNATURE))
                    self.assertGreater(display.colour_count(screenshot), 2,
                                       "the picture holds the box, not one flat colour")
                    box = display.window_pixels(window)
                    framed = display.picture_pixels(screenshot)
                    self.assertGreater(framed.height, box.height,
                                       "the picture holds the frame with the title bar")
                    if build.name == README_PICTURE_BUILD:
                        self.update_readme_picture(display, screenshot)

                    # Not a wait for an event: a program that did not wait
                    # for OK would have ended in this second, however
                    # loaded the machine; one that waits is still running.
                    time.sleep(1)
                    self.assertIsNone(program.poll(), "the process waits while the box is open")
                    display.click(window, *button)
                    time_limits.wait(program, build.run_timeout, launch.shown)
                    self.assertEqual(launch.exit_code(), 3)
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()

    def update_readme_picture(self, display, screenshot):
        """Copies the picture over the README's when its pixels differ, so
        that the file changes only when the box does."""
        if display.same_picture(screenshot, README_PICTURE):
            return
        shutil.copyfile(screenshot, README_PICTURE)
        print(f"\n{README_PICTURE} now shows the box as this run drew it: commit it")


if __name__ == "__main__":
    unittest.main()
