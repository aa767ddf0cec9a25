#!/usr/bin/env bash
# Installs what is missing (the Debian packages, and the Inno Setup compiler
# into build/), builds every preset and runs every test with CTest (the test
# preset all); prints why each skipped test was skipped. Arguments go to
# ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh
scripts/fetch-inno-setup.sh >/dev/null
for preset in win32 win64 host; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
# The JUnit file holds the output of the tests that CTest skipped, which its
# own summary leaves out: their reasons are printed after the run, and
# ctest's exit code is kept.
results=$root/build/host/Testing/results.xml
rm -f "$results"
status=0
ctest --preset all -j "$(nproc)" --output-junit "$results" "$@" || status=$?
if [[ -f $results ]]; then
  python3 scripts/skipped_tests.py "$results"
fi
exit "$status"
