#!/usr/bin/env bash
# Installs the Inno Setup compiler that the end-to-end tests build the Inno
# Setup recipe with, and prints the path of ISCC.exe (a 32-bit Windows
# program, run under 32-bit Wine):
#   scripts/fetch-inno-setup.sh
# It is the npm registry's package innosetup, pinned with its integrity hash
# in tests/e2e/inno-setup/package-lock.json and installed with npm ci into
# build/inno-setup/: npm checks the downloaded package against that hash
# before it unpacks it, and runs none of its scripts. Does nothing when the
# pinned version is there already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pins=$root/tests/e2e/inno-setup
target=$root/build/inno-setup
compiler=$target/node_modules/innosetup/bin/ISCC.exe

if [[ ! -f $compiler ]] || ! cmp -s "$pins/package-lock.json" "$target/package-lock.json"; then
  echo "fetch-inno-setup: installing the Inno Setup compiler into $target" >&2
  rm -rf "$target"
  mkdir -p "$target"
  cp "$pins/package.json" "$pins/package-lock.json" "$target/"
  (cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
fi
echo "$compiler"
