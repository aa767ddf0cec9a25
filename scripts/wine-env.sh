# shellcheck shell=bash
# Sourced by the scripts that run the Windows builds under Wine. Defines:
#   VERLINE_WINE64, WINESERVER
#                       Wine's 64-bit loader and its server
#   wine32_choose [native]
#                       chooses how 32-bit Wine starts here, by trying: the
#                       native loader where this machine executes 32-bit
#                       code, else the loader run by qemu-user (set up under
#                       build/wine32-emulated on first use; with "native",
#                       not even set up). Sets
#                       VERLINE_WINE32 (the loader, empty if neither works),
#                       VERLINE_WINE32_ROUTE (native, emulated or empty) and
#                       VERLINE_WINE32_REFUSAL (why neither works, or why
#                       the native one does not)
#   wine32_emulated_choose
#                       sets the emulated route up whether or not the native
#                       loader starts (the suite tests it on every machine);
#                       sets VERLINE_WINE32_EMULATED (its loader, empty if it
#                       does not start) and VERLINE_WINE32_EMULATED_REFUSAL
#                       (why not)
#   wine_loader ARCH    prints the loader for ARCH (win32 or win64); for
#                       win32, after wine32_choose
#   wine_environment    prints the settings above that every Wine process
#                       of the project gets, NAME=VALUE a line (the Python
#                       side of the tests reads them here)
#   wine_prefix_start PREFIX ARCH [SECONDS]
#                       creates a prefix (ARCH win32 or win64) once, starts
#                       a persistent wineserver for it (ending one that an
#                       earlier run left), which stays SECONDS after its
#                       last process (for ever without); the Wine
#                       processes start under $VERLINE_WINE_GUARD, a
#                       command, where it is set
#   wine_prefix_stop PREFIX
#                       ends that wineserver and every Wine process of it,
#                       and waits until it has ended
#   wine_choose_build FOLDER [native]
#                       picks the build to run: the shipped 32-bit program
#                       wherever 32-bit Wine starts, natively or emulated
#                       (with "native": only where the native loader starts;
#                       the emulated route is then not even set up), else
#                       the 64-bit program; sets VERLINE_BUILD
#                       (win32 or win64), VERLINE_WINE, VERLINE_EXE,
#                       WINEPREFIX (the build's own prefix under FOLDER) and
#                       VERLINE_FALLBACK (why the 64-bit build was chosen;
#                       empty otherwise)

verline_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing is downloaded and no installer asks.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY

source "$verline_root/scripts/wine32-emulated.sh"

wine_dir=/usr/lib/wine
VERLINE_WINE64=$wine_dir/wine64
VERLINE_WINE32_NATIVE=$wine_dir/wine
WINESERVER=$wine_dir/wineserver
export WINESERVER
VERLINE_WINE32_EMULATED_FOLDER=${VERLINE_WINE32_EMULATED_FOLDER:-$verline_root/build/wine32-emulated}

# Why the native 32-bit loader does not start here, or nothing when it does.
# It is an i386 program: a machine whose kernel cannot run 32-bit code
# refuses to execute it at all ("Exec format error"), and a seccomp filter
# that forbids system calls through the i386 ABI kills it (SIGSYS).
wine32_native_refusal() {
  if [[ ! -e $VERLINE_WINE32_NATIVE ]]; then
    echo "there is no 32-bit Wine loader ($VERLINE_WINE32_NATIVE)"
    return
  fi
  local output status=0
  output=$("$VERLINE_WINE32_NATIVE" --version 2>&1 </dev/null) || status=$?
  if ((status == 0)); then
    return
  elif [[ $output == *"Exec format error"* ]]; then
    echo "this machine cannot execute 32-bit x86 code: $VERLINE_WINE32_NATIVE: Exec format error"
  elif ((status > 128)); then
    local signal why=
    signal=$(kill -l $((status - 128)))
    [[ $signal == SYS ]] && why=": a seccomp filter forbids its system calls through the i386 ABI"
    echo "$VERLINE_WINE32_NATIVE is killed by SIG$signal here$why"
  else
    echo "$VERLINE_WINE32_NATIVE does not start: $(tail -c 200 <<<"$output" | tr "\n" " ")"
  fi
}

wine32_emulated_choose() {
  local log=$VERLINE_WINE32_EMULATED_FOLDER.log made
  VERLINE_WINE32_EMULATED='' VERLINE_WINE32_EMULATED_REFUSAL=''
  # The set-up's log lies beside its folder: where neither can be made, that
  # is the reason.
  if ! made=$(mkdir -p "$(dirname "$VERLINE_WINE32_EMULATED_FOLDER")" 2>&1 && : 2>&1 >"$log"); then
    VERLINE_WINE32_EMULATED_REFUSAL="its log $log cannot be written: $made"
  elif ! VERLINE_WINE32_EMULATED=$(wine32_emulated_loader "$VERLINE_WINE32_EMULATED_FOLDER" 2>"$log"); then
    VERLINE_WINE32_EMULATED=
    VERLINE_WINE32_EMULATED_REFUSAL=$(tail -n 1 "$log")
  fi
  export VERLINE_WINE32_EMULATED VERLINE_WINE32_EMULATED_REFUSAL
}

wine32_choose() {
  local only=${1:-}
  VERLINE_WINE32_REFUSAL=$(wine32_native_refusal)
  if [[ -z $VERLINE_WINE32_REFUSAL ]]; then
    VERLINE_WINE32=$VERLINE_WINE32_NATIVE VERLINE_WINE32_ROUTE=native
  elif [[ $only == native ]]; then
    VERLINE_WINE32='' VERLINE_WINE32_ROUTE=''
  else
    wine32_emulated_choose
    if [[ -n $VERLINE_WINE32_EMULATED ]]; then
      VERLINE_WINE32=$VERLINE_WINE32_EMULATED VERLINE_WINE32_ROUTE=emulated
    else
      VERLINE_WINE32='' VERLINE_WINE32_ROUTE=''
      VERLINE_WINE32_REFUSAL="$VERLINE_WINE32_REFUSAL; and through qemu-user: $VERLINE_WINE32_EMULATED_REFUSAL"
    fi
  fi
  export VERLINE_WINE32 VERLINE_WINE32_ROUTE VERLINE_WINE32_REFUSAL
}

wine_loader() {
  if [[ $1 == win32 ]]; then echo "$VERLINE_WINE32"; else echo "$VERLINE_WINE64"; fi
}

wine_environment() {
  printf '%s\n' "WINEDEBUG=$WINEDEBUG" "WINEDLLOVERRIDES=$WINEDLLOVERRIDES" \
    "WINESERVER=$WINESERVER"
}

wine_prefix_start() {
  local prefix=$1 arch=$2 persistence=${3:-} loader guard
  loader=$(wine_loader "$arch")
  read -ra guard <<<"${VERLINE_WINE_GUARD:-}"
  # Each step checks its own result: a caller may call this where set -e
  # does not hold (in an "if", or before "||").
  if [[ ! -f $prefix/system.reg ]]; then
    mkdir -p "$prefix" || return
    # What wineboot says is shown only where the prefix is not made. A file,
    # not a pipe: the wineserver that wineboot starts would hold a pipe open.
    local output status=0
    output=$(mktemp) || return
    WINEPREFIX=$prefix WINEARCH=$arch "${guard[@]}" "$loader" wineboot --init \
      >"$output" 2>&1 </dev/null || status=$?
    WINEPREFIX=$prefix "$WINESERVER" -w
    # Its exit status alone is no proof either way: through qemu-user a
    # process that has done its work may still be killed as it ends.
    if [[ ! -f $prefix/system.reg ]]; then
      echo "wineboot --init did not make the prefix $prefix (exit status $status):" >&2
      tail -n 20 "$output" >&2
      rm -f "$output"
      return 1
    fi
    rm -f "$output"
  fi
  # "-p" starts no server where one runs already, and one that an earlier
  # run left (or that a Wine process started) is not persistent: it ends
  # three seconds after its last process, with Wine's services, and a run
  # that starts then meets it as it shuts down. So that one is ended first.
  wine_prefix_stop "$prefix"
  WINEPREFIX=$prefix "${guard[@]}" "$WINESERVER" "-p$persistence" >/dev/null 2>&1 || true
}

wine_prefix_stop() {
  WINEPREFIX=$1 "$WINESERVER" -k >/dev/null 2>&1 || true
  WINEPREFIX=$1 "$WINESERVER" -w >/dev/null 2>&1 || true
}

wine_choose_build() {
  local folder=$1
  wine32_choose "${2:-}"
  VERLINE_BUILD=win32 VERLINE_FALLBACK=
  if [[ -z $VERLINE_WINE32 ]]; then
    VERLINE_BUILD=win64 VERLINE_FALLBACK=$VERLINE_WINE32_REFUSAL
  fi
  VERLINE_WINE=$(wine_loader "$VERLINE_BUILD")
  VERLINE_EXE=$verline_root/build/$VERLINE_BUILD/verline.exe
  WINEPREFIX=$folder/wineprefix-$VERLINE_BUILD
  export VERLINE_BUILD VERLINE_WINE VERLINE_EXE WINEPREFIX VERLINE_FALLBACK
}
