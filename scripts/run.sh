#!/usr/bin/env bash
# Builds the program and runs it under Wine to write the version file OUTFILE,
# then prints the file's bytes in hexadecimal. It runs the shipped 32-bit
# program under 32-bit Wine: natively where this machine executes 32-bit
# code, else through qemu-user (fetched into build/ on first use). Only where
# neither starts does it run the 64-bit program of the same sources, and
# says why.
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
  (cd "$root" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$(nproc)" >/dev/null)
done

source "$root/scripts/wine-env.sh"
wine_choose_build "$root/build"
if [[ -n $VERLINE_FALLBACK ]]; then
  echo "the shipped 32-bit program cannot run here ($VERLINE_FALLBACK);" \
    "running the 64-bit program instead" >&2
fi
wine_prefix_start "$WINEPREFIX" "$VERLINE_BUILD"
trap 'wine_prefix_stop "$WINEPREFIX"' EXIT
how="64-bit Wine"
if [[ $VERLINE_BUILD == win32 && $VERLINE_WINE32_ROUTE == native ]]; then
  how="32-bit Wine, its own loader ($VERLINE_WINE)"
elif [[ $VERLINE_BUILD == win32 ]]; then
  how="32-bit Wine through qemu-user ($VERLINE_WINE), as $VERLINE_WINE32_REFUSAL"
fi
echo "running build/$VERLINE_BUILD/verline.exe under $how (prefix $WINEPREFIX)" >&2

status=0
"$VERLINE_WINE" "$VERLINE_EXE" "$out" || status=$?
echo "exit code $status" >&2
if [[ -f $out ]]; then
  od -An -v -tx1 "$out" | xargs
fi
exit $status
