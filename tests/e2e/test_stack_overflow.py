"""Plain recursion until the stack overflows, with nothing left below the
stack pointer when the guard page is hit: the run-time's filter resumes the
program on the stack the start-up left, which shows the report and ends
with 202.

Whether the system delivers such an overflow to a filter at all is asked
first of the same recursion under a filter that only records that it was
reached (the probe's "recursion-recorded": it ends the process at once with
the exception code). Only a build whose loader does not reach even that
filter is skipped, so that a fault of the run-time's own filter, such as
resuming on the exhausted stack, can never pass for the loader's."""

import re
import unittest

import probe_runs
import wine_routes

# Wine 8 dispatches an exception on the stack of the thread that raised it
# and ends the process itself when that dispatch would reach the stack's
# last page; its err:virtual channel then says so.
WINE_GIVES_UP = re.compile(rb"err:virtual:virtual_setup_exception stack overflow \d+ bytes[^\n]*")


class StackOverflowTest(unittest.TestCase):
    def test_plain_recursion(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                recorded = probe_runs.run_probe(build, "recursion-recorded")
                code, _ = probe_runs.dispatched(self, build, recorded,
                                                probe_runs.EXCEPTION_STACK_OVERFLOW)
                if recorded.exit_code != code:
                    # Wine's own end of the process is no Windows exit: the
                    # Linux process ends with 1, and a Windows parent reads
                    # whatever the wineserver recorded (0).
                    gave_up = WINE_GIVES_UP.search(recorded.stderr)
                    self.assertIsNotNone(gave_up, "the recording filter was not reached "
                                         f"(exit code {recorded.exit_code}), and Wine does not "
                                         "say why")
                    self.skipTest(
                        f"{build.name}: Wine raises the stack overflow, but its dispatch runs "
                        "into the stack's last page and it ends the process itself (exit code "
                        f"{recorded.exit_code} as a Windows parent reads it) before any filter "
                        "is called, even one that only records "
                        f"({gave_up.group().decode()}); test_exceptions covers the overflow "
                        "with room left below the stack pointer")
                result = probe_runs.run_probe(build, "recursion")
                probe_runs.check_exception_exit(self, build, result,
                                                probe_runs.EXCEPTION_STACK_OVERFLOW)
                print(f"{build.name} ({build.route}): the overflow of plain recursion, "
                      f"dispatched as {code:08X}, reached the run-time's filter and ended with "
                      f"the report and {result.exit_code}")


if __name__ == "__main__":
    unittest.main()
