"""Runs one test module of the suite for CTest:
  run_test.py MODULE
Exits 0 when its tests pass, 1 when one fails, and 77 (which CTest counts as
skipped) when every test of the module was skipped; a skipped test prints
its reason."""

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
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
