#!/usr/bin/env bash
# Builds the shipped 32-bit program (the win32 preset) and packs its release
# into build/release/:
#   verline-VERSION.zip   verline.exe, README.txt and LICENSE.txt
#   SHA256SUMS            the archive's checksum, for sha256sum -c
# VERSION is the CMake project's version (CMakeLists.txt). The same sources
# give the same bytes in any folder at any time.
#   scripts/release.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target release -j "$(nproc)"
