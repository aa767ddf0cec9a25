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
# packages, the builds, qemu-user, the Wine prefix). The output of each
# step goes to a log under build/run-logs/; a step that fails says so, with
# the last lines of its log, and ends the script. Ends with 0 when the
# program ended with 0, else with 1.
set -euo pipefail

if (($# != 1)); then
  echo "usage: scripts/run.sh NAME" >&2
  exit 2
fi
name=$1
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$root/build/run-logs
# Lines of a failed step's log that are shown.
shown_lines=25

step() {
  echo "run.sh: $*" >&2
}

# A path under the source tree as the step lines name it.
shown() {
  echo "${1#"$root/"}"
}

# Says that WHAT failed, shows the last lines of LOG (if any) and ends.
fail() {
  local what=$1 log=${2:-}
  step "$what"
  if [[ -s $log ]]; then
    step "the last lines of its output (all of it in $(shown "$log")):"
    tail -n "$shown_lines" "$log" | sed 's/^/  /' >&2
  fi
  exit 1
}

# Runs COMMAND... as the step WHAT, its output in the log NAME; where it
# fails, says so with the log's end and ends. COMMAND runs in a context that
# ignores set -e: it checks its own steps.
logged() {
  local what=$1 log=$logs/$2.log status=0
  shift 2
  "$@" >"$log" 2>&1 </dev/null || status=$?
  ((status == 0)) || fail "$what failed (exit code $status)" "$log"
}

# A command that fails where no step expects it ends the script through
# set -e: it says which, rather than end without a word. The prefix's
# wineserver, once started, is ended on the way out.
prefix_started=
finish() {
  local status=$1 command=$2
  if ((status != 0)) && [[ $command != exit* ]]; then
    step "stopped: \"$command\" failed (exit code $status)"
  fi
  if [[ -n $prefix_started ]]; then
    wine_prefix_stop "$WINEPREFIX"
  fi
}
trap 'finish $? "$BASH_COMMAND"' EXIT

if ! made=$(mkdir -p "$logs" 2>&1); then
  fail "cannot make the folder of the steps' logs, $(shown "$logs"): $made"
fi

step "checking the Debian packages; scripts/bootstrap.sh installs those missing"
# Shown as it goes too: it says what it installs, which takes a while.
log=$logs/packages.log status=0
"$root/scripts/bootstrap.sh" 2>&1 | tee "$log" >&2 || status=${PIPESTATUS[0]}
if ((status != 0)); then
  fail "scripts/bootstrap.sh failed (exit code $status); its output is above, and in $(shown "$log")"
fi

# One build, in a shell of its own: run.sh itself stays in the caller's
# folder, from which NAME is taken.
build() (
  cd "$root" && cmake --preset "$1" && cmake --build --preset "$1" -j "$(nproc)"
)
for preset in win32 win64; do
  step "building build/$preset (cmake --preset $preset)"
  logged "building build/$preset" "$preset" build "$preset"
done

source "$root/scripts/wine-env.sh"
qemu_version=$(wine32_emulated_qemu_version "$VERLINE_WINE32_EMULATED_FOLDER")
native_refusal=$(wine32_native_refusal)
if [[ -n $native_refusal ]] && ((${qemu_version:-0} < wine32_emulated_qemu_major)); then
  step "this machine cannot start 32-bit Wine itself: fetching qemu-user into" \
    "$VERLINE_WINE32_EMULATED_FOLDER"
fi
wine_choose_build "$root/build"
if [[ -n $VERLINE_FALLBACK ]]; then
  step "the shipped 32-bit program cannot run here ($VERLINE_FALLBACK);" \
    "running the 64-bit program instead"
  route_log=$VERLINE_WINE32_EMULATED_FOLDER.log
  if [[ -n $native_refusal && -s $route_log ]]; then
    step "the last lines of qemu-user's set-up (all of it in $(shown "$route_log")):"
    tail -n "$shown_lines" "$route_log" | sed 's/^/  /' >&2
  fi
fi
if [[ -f $WINEPREFIX/system.reg ]]; then
  what="starting Wine in $WINEPREFIX"
else
  what="creating the Wine prefix $WINEPREFIX (a minute or more)"
fi
step "$what"
prefix_started=yes
logged "${what% (*}" "prefix-$VERLINE_BUILD" wine_prefix_start "$WINEPREFIX" "$VERLINE_BUILD"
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
# The launcher prints the exit code on standard output; what Wine says goes
# to the log.
log=$logs/run.log
launched=$("$VERLINE_WINE" "$launcher" --utf-8 "$(hex "$program")" \
  "$(hex "\"$program\" \"$name\"")" 2>"$log" </dev/null | tr -d '\r') || true
if [[ ! $launched =~ ^[0-9]+$ ]]; then
  [[ -z $launched ]] || echo "the launcher's standard output: $launched" >>"$log"
  fail "the launcher could not start the program" "$log"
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
