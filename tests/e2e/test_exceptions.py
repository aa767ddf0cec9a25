"""Processor exceptions on the main thread, raised by the test-only probe,
reach the run-time's handler: the pending clean-up runs, the report shows the
faulting address and the exit code is the exception's error number."""

import unittest

import probe_runs
from probe_runs import (EXCEPTION_ACCESS_VIOLATION, EXCEPTION_INT_DIVIDE_BY_ZERO,
                        EXCEPTION_STACK_OVERFLOW)
import wine_routes

# (probe mode, exception code, the faulting instruction's start)
EXCEPTIONS = [
    ("divide", EXCEPTION_INT_DIVIDE_BY_ZERO, "idiv"),
    ("read-null", EXCEPTION_ACCESS_VIOLATION, "mov"),
    ("overflow", EXCEPTION_STACK_OVERFLOW, "mov"),
]


class ExceptionTest(unittest.TestCase):
    def test_exceptions(self):
        for build in wine_routes.builds():
            for mode, code, mnemonic in EXCEPTIONS:
                with self.subTest(build=build.name, mode=mode):
                    result = probe_runs.run_probe(build, mode)
                    offset = probe_runs.check_exception_exit(self, build, result, code)
                    self.assertTrue(probe_runs.instruction(build, offset).startswith(mnemonic),
                                    probe_runs.instruction(build, offset))


if __name__ == "__main__":
    unittest.main()
