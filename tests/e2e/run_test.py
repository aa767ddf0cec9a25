"""Runs one test module of the suite for CTest:
  run_test.py MODULE
Exits 1 when a test fails, else 77 (which CTest counts as skipped) when a
test or a case of one was skipped, so that CTest's summary shows it, else 0.
Each skip prints its reason."""

import sys
import unittest

SKIPPED = 77


def main():
    module = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    for test, reason in result.skipped:
        print(f"SKIPPED {test.id()}: {reason}")
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
