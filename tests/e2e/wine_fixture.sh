#!/usr/bin/env bash
# The end-to-end suite's fixture.
#   wine_fixture.sh start   chooses how 32-bit Wine starts here (natively, or
#                           through qemu-user where this machine cannot
#                           execute 32-bit code), writes the list of builds
#                           that run (the 64-bit program always, the
#                           shipped 32-bit program wherever 32-bit Wine
#                           starts) and the 32-bit loader, sets up the
#                           emulated route also where the native loader
#                           starts (test_emulated_route runs it everywhere),
#                           creates each build's Wine prefix (once: a 64-bit
#                           prefix for the one, a 32-bit prefix for the
#                           other), starts a persistent wineserver for each
#                           and gives it the settings of prefix.reg
#   wine_fixture.sh stop    stops those wineservers and every Wine process
#                           of them
# Needs VERLINE_E2E_WORK, the suite's folder in the build tree.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/wine-env.sh"
builds_file=$VERLINE_E2E_WORK/builds

case ${1:-} in
  start)
    builds=(win64)
    wine32_choose
    # Read by wine.py: how 32-bit Wine starts, and its loader.
    echo "$VERLINE_WINE32_ROUTE $VERLINE_WINE32" >"$VERLINE_E2E_WORK/wine32"
    echo "$VERLINE_WINE32_REFUSAL" >"$VERLINE_E2E_WORK/wine32-refusal"
    [[ $VERLINE_WINE32_ROUTE == emulated ]] || wine32_emulated_choose
    # Read by wine.py: the emulated route's loader, or why it does not start.
    echo "$VERLINE_WINE32_EMULATED" >"$VERLINE_E2E_WORK/wine32-emulated"
    echo "$VERLINE_WINE32_EMULATED_REFUSAL" >"$VERLINE_E2E_WORK/wine32-emulated-refusal"
    echo "32-bit Wine through qemu-user: ${VERLINE_WINE32_EMULATED:-$VERLINE_WINE32_EMULATED_REFUSAL}"
    if [[ -n $VERLINE_WINE32 ]]; then
      builds+=(win32)
      echo "32-bit Wine: $VERLINE_WINE32_ROUTE ($VERLINE_WINE32)"
      [[ $VERLINE_WINE32_ROUTE == native ]] || echo "  the native loader does not start: $VERLINE_WINE32_REFUSAL"
    else
      echo "the shipped 32-bit program is not run: $VERLINE_WINE32_REFUSAL"
    fi
    for build in "${builds[@]}"; do
      prefix=$VERLINE_E2E_WORK/wineprefix-$build
      loader=$(wine_loader "$build")
      # Everything Wine starts now stays for the suite: keep it off the
      # output that CTest reads.
      wine_prefix_start "$prefix" "$build" </dev/null >/dev/null 2>&1
      WINEPREFIX=$prefix "$loader" reg import "Z:${here//\//\\}\\prefix.reg" \
        </dev/null >/dev/null 2>&1
      echo "Wine prefix $prefix ready"
    done
    echo "${builds[*]}" >"$builds_file"
    echo "builds run: ${builds[*]}"
    ;;
  stop)
    for build in $(cat "$builds_file" 2>/dev/null); do
      wine_prefix_stop "$VERLINE_E2E_WORK/wineprefix-$build"
    done
    ;;
  *)
    echo "usage: wine_fixture.sh start|stop" >&2
    exit 2
    ;;
esac
