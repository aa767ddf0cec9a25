"""Processor exceptions on the main thread, raised by the test-only probe,
reach the run-time's handler: the pending clean-up runs, the report shows the
faulting address and the exit code is the exception's error number."""

import unittest

import probe_runs
import wine_routes


class ExceptionTest(unittest.TestCase):
    def test_exceptions(self):
        """Each row of tests/cases/exceptions.json that the probe raises."""
        cases = probe_runs.probe_cases()
        self.assertTrue(cases, "exceptions.json has rows for the probe")
        for build in wine_routes.builds():
            for case in cases:
                with self.subTest(build=build.name, mode=case.mode):
                    result = probe_runs.run_probe(build, case.mode)
                    offset = probe_runs.check_exception_exit(self, build, result, case.code)
                    self.assertTrue(
                        probe_runs.instruction(build, offset).startswith(case.instruction),
                        probe_runs.instruction(build, offset))


if __name__ == "__main__":
    unittest.main()
