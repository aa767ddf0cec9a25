"""Runs one test module of the suite for CTest:
  run_test.py MODULE
The module is looked for in the working folder and on the path. Exits 1
when a test fails, else 77 (which CTest counts as skipped) when a test or a
case of one was skipped, or when a test asked for the Windows builds and
this machine does not run one of them (wine_routes.LEFT_OUT), so that
CTest's summary shows it, else 0. Each skip prints its reason."""

import os
import sys
import unittest

SKIPPED = 77


def main():
    module = sys.argv[1]
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    for test, reason in result.skipped:
        print(f"SKIPPED {test.id()}: {reason}")
    # Imported by the module itself where it runs builds; not otherwise.
    routes = sys.modules.get("wine_routes")
    left_out = routes.LEFT_OUT if routes else {}
    for name, reason in left_out.items():
        print(f"SKIPPED {module} on the {name} build, which is not run here: {reason}")
    if not result.wasSuccessful():
        return 1
    if result.skipped or left_out:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
