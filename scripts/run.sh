#!/usr/bin/env bash
# Builds the program and runs it under Wine to write the version file OUTFILE,
# then prints the file's bytes in hexadecimal.
#   scripts/run.sh OUTFILE
set -euo pipefail

if (($# != 1)); then
  echo "usage: scripts/run.sh OUTFILE" >&2
  exit 2
fi
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/bootstrap.sh"
for preset in win32 win64; do
  cmake --preset "$preset" -S "$root" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done

source "$root/scripts/wine-env.sh"
wine_start
trap wine_stop EXIT
wine_choose_build
echo "running $(basename "$(dirname "$VERLINE_EXE")")/verline.exe under $(basename "$VERLINE_WINE")" >&2

status=0
"$VERLINE_WINE" "$VERLINE_EXE" "$out" || status=$?
echo "exit code $status" >&2
if [[ -f $out ]]; then
  od -An -v -tx1 "$out" | xargs
fi
exit $status
