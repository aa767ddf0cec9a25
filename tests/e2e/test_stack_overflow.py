"""Plain recursion until the stack overflows, with nothing left below the
stack pointer when the guard page is hit."""

import re
import unittest

import probe_runs
import wine

# Wine 8 dispatches an exception on the stack of the thread that raised it
# and ends the process with exit code 1 when that dispatch would reach the
# stack's last page; its err:virtual channel then says so.
WINE_GIVES_UP = re.compile(rb"err:virtual:virtual_setup_exception stack overflow \d+ bytes")


class StackOverflowTest(unittest.TestCase):
    def test_plain_recursion(self):
        for build in wine.builds():
            with self.subTest(build=build.name):
                result = probe_runs.run_probe(build, "recursion")
                if result.exit_code == 1 and WINE_GIVES_UP.search(result.stderr):
                    self.skipTest(
                        "Wine differs from Windows here: it raises the stack overflow, but "
                        "its dispatch of the exception runs into the stack's last page and "
                        "Wine ends the process with exit code 1 before the program's "
                        "handler is called (test_exceptions covers the overflow with room "
                        "left below the stack pointer)")
                probe_runs.check_exception_exit(self, build, result,
                                                probe_runs.EXCEPTION_STACK_OVERFLOW, 202)


if __name__ == "__main__":
    unittest.main()
