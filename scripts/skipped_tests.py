#!/usr/bin/env python3
"""Prints each test that CTest skipped and why, from the JUnit file of its
run (ctest --output-junit):
  skipped_tests.py RESULTS.xml
The reason is what the test printed on lines that begin with "SKIPPED" (as
tests/e2e/run_test.py prints them), else the end of its output, else what
CTest itself says of the skip."""

import sys
import xml.etree.ElementTree as ElementTree

REASON_MARK = "SKIPPED"


def skips(results):
    """(test name, [reason lines]) for each skipped test of a JUnit file."""
    found = []
    for case in ElementTree.parse(results).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None and case.get("status") != "notrun":
            continue
        output = (case.findtext("system-out") or "").splitlines()
        reasons = [line for line in output if line.startswith(REASON_MARK)]
        if not reasons:
            ctest_says = skipped.get("message", "") if skipped is not None else ""
            reasons = [line for line in (ctest_says, *output[-3:]) if line.strip()]
        found.append((case.get("name"), reasons or ["(no reason given)"]))
    return found


def main():
    found = skips(sys.argv[1])
    if not found:
        return 0
    print(f"\n{len(found)} skipped test(s), and why:")
    for name, reasons in found:
        print(f"  {name}")
        for reason in reasons:
            print(f"      {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
