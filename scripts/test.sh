#!/usr/bin/env bash
# Installs what is missing (the Debian packages, and the Inno Setup compiler
# into build/), builds every preset and runs every test with CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh
scripts/fetch-inno-setup.sh >/dev/null
for preset in win32 win64 host; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
ctest --preset host -j "$(nproc)" "$@"
