#!/usr/bin/env bash
# Builds the program and runs it under Wine to write the version file NAME,
# then prints the file's bytes in hexadecimal. It runs the shipped 32-bit
# program under 32-bit Wine: natively where this machine executes 32-bit
# code, else through qemu-user (fetched into build/ on first use). Only where
# neither starts does it run the 64-bit program of the same sources, and
# says why.
#   scripts/run.sh NAME
# NAME reaches the program as its one argument, in double quotes, as a
# Windows caller passes it: a relative name is taken from the current
# folder, which Wine's drive Z: shows. The program is started through the
# end-to-end suite's launcher, which passes the name in Unicode, as cmd does,
# and reads the program's exit code whole (a Linux exit status keeps only
# its low 8 bits: 1113 would show as 89). Each step says what it does on
# standard error before it starts, the first run's slow ones too (the
# packages, the builds, qemu-user, the Wine prefix). Ends with 0 when the
# program ended with 0, else with 1.
set -euo pipefail

if (($# != 1)); then
  echo "usage: scripts/run.sh NAME" >&2
  exit 2
fi
name=$1
root=$(cd "$(dirname "$0")/.." && pwd)

step() {
  echo "run.sh: $*" >&2
}

step "checking the Debian packages; scripts/bootstrap.sh installs those missing"
"$root/scripts/bootstrap.sh"
for preset in win32 win64; do
  step "building build/$preset (cmake --preset $preset)"
  (cd "$root" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$(nproc)" >/dev/null)
done

source "$root/scripts/wine-env.sh"
qemu_version=$(wine32_emulated_qemu_version "$VERLINE_WINE32_EMULATED_FOLDER")
if [[ -n $(wine32_native_refusal) ]] && ((${qemu_version:-0} < wine32_emulated_qemu_major)); then
  step "this machine cannot start 32-bit Wine itself: fetching qemu-user into" \
    "$VERLINE_WINE32_EMULATED_FOLDER"
fi
wine_choose_build "$root/build"
if [[ -n $VERLINE_FALLBACK ]]; then
  step "the shipped 32-bit program cannot run here ($VERLINE_FALLBACK);" \
    "running the 64-bit program instead"
fi
if [[ -f $WINEPREFIX/system.reg ]]; then
  step "starting Wine in $WINEPREFIX"
else
  step "creating the Wine prefix $WINEPREFIX (a minute or more)"
fi
wine_prefix_start "$WINEPREFIX" "$VERLINE_BUILD"
trap 'wine_prefix_stop "$WINEPREFIX"' EXIT
how="64-bit Wine"
if [[ $VERLINE_BUILD == win32 && $VERLINE_WINE32_ROUTE == native ]]; then
  how="32-bit Wine, its own loader ($VERLINE_WINE)"
elif [[ $VERLINE_BUILD == win32 ]]; then
  how="32-bit Wine through qemu-user ($VERLINE_WINE), as $VERLINE_WINE32_REFUSAL"
fi
step "running build/$VERLINE_BUILD/verline.exe \"$name\" under $how"

# The launcher's form of a text: its UTF-8 bytes in hexadecimal.
hex() {
  printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'
}
program="Z:${VERLINE_EXE//\//\\}"
launcher=$root/build/$VERLINE_BUILD/tests/e2e/programs/launcher.exe
launched=$("$VERLINE_WINE" "$launcher" --utf-8 "$(hex "$program")" \
  "$(hex "\"$program\" \"$name\"")" | tr -d '\r') || true
if [[ ! $launched =~ ^[0-9]+$ ]]; then
  step "the launcher could not start the program"
  exit 1
fi
exit_code=$launched
step "verline.exe ended with exit code $exit_code"

# Where the name leads on this machine: Wine's drive Z: is its root.
file=
[[ -z $name ]] || file=$(realpath -m -- "${name//\\//}")
if ((exit_code != 0)); then
  step "it wrote no version file; README.md's exit codes say why"
  if [[ -n $file && -e $file ]]; then
    step "$file is there from before, or left behind by the failed run"
  fi
  exit 1
elif [[ -z $name ]]; then
  step "the name is empty, which counts as no argument: no file was written"
else
  step "the version file is $file"
  od -An -v -tx1 "$file" | xargs
fi
