"""The test-only launcher through which wine_runs.run starts every program: the
exit code is the one a Windows parent reads, all 32 bits; a program that
ran is never started again; a start that failed is, a bounded number of
times, and is never taken for the program's exit code."""

import contextlib
import io
import unittest

import suite_folders
import wine_routes
import wine_runs


class LauncherTest(unittest.TestCase):
    def test_the_exit_code_is_whole(self):
        # 1113 arrives on Linux as 89, 0xC0000005 as 5; cmd takes the
        # latter as the signed number it is to a C int.
        for build in wine_routes.builds():
            for code, given in ((1113, "1113"), (0xC0000005, "-1073741819")):
                with self.subTest(build=build.name, code=code):
                    folder = suite_folders.fresh_folder("launcher", build.name, str(code))
                    result = wine_runs.run(build, "cmd", ["/c", f"exit {given}"], folder)
                    self.assertEqual(result.exit_code, code, str(result))

    def test_a_program_that_ran_is_not_started_again(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                folder = suite_folders.fresh_folder("launcher", build.name, "once")
                result = wine_runs.run(build, "cmd", ["/c", "echo ran>>runs.txt& exit 3"], folder)
                self.assertEqual(result.exit_code, 3, str(result))
                self.assertEqual((folder / "runs.txt").read_bytes(), b"ran\r\n")

    def test_a_start_that_fails_is_tried_again_and_then_reported(self):
        build = wine_routes.builds()[0]
        folder = suite_folders.fresh_folder("launcher", build.name, "not started")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed), \
                self.assertRaisesRegex(AssertionError, r"could not start it: error 2\b"):
            wine_runs.run(build, folder / "missing.exe", [], folder)
        self.assertEqual(printed.getvalue().count("could not start"), wine_runs.START_ATTEMPTS,
                         printed.getvalue())


if __name__ == "__main__":
    unittest.main()
