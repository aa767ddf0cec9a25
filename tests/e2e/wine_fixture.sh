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
#                           other), starts a persistent wineserver for each,
#                           gives it the settings of prefix.reg and starts
#                           its desktop process (settle_prefix.py)
#   wine_fixture.sh stop    stops those wineservers and every Wine process
#                           of them, and those of the prefixes that the
#                           tests made from them (a test killed at its time
#                           limit leaves its prefix's server running)
# Needs VERLINE_E2E_WORK, the suite's folder in the build tree.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/wine-env.sh
source "$here/../../scripts/wine-env.sh"
builds_file=$VERLINE_E2E_WORK/builds

case ${1:-} in
  start)
    builds=(win64)
    wine32_choose
    # Read by wine_routes.py: how 32-bit Wine starts, and its loader.
    echo "$VERLINE_WINE32_ROUTE $VERLINE_WINE32" >"$VERLINE_E2E_WORK/wine32"
    echo "$VERLINE_WINE32_REFUSAL" >"$VERLINE_E2E_WORK/wine32-refusal"
    [[ $VERLINE_WINE32_ROUTE == emulated ]] || wine32_emulated_choose
    # Read by wine_routes.py: the emulated route's loader, or why it does not start.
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
      # Everything Wine starts now stays for the suite: keep it off the
      # output that CTest reads, in a file that is shown where it fails.
      log=$VERLINE_E2E_WORK/wine-start-$build.log
      if ! wine_prefix_start "$prefix" "$build" </dev/null >"$log" 2>&1; then
        echo "starting the Wine prefix $prefix failed:"
        cat "$log"
        exit 1
      fi
      # The settings of prefix.reg, and its desktop process for the whole
      # suite (see wine_prefixes.settle_prefix). Debian's own Python, which
      # python3-pefile is for (another python3 may come first on PATH): the
      # suite reads the programs with scripts/pe_image.py.
      /usr/bin/python3 "$here/settle_prefix.py" "$build"
      echo "Wine prefix $prefix ready"
    done
    echo "${builds[*]}" >"$builds_file"
    echo "builds run: ${builds[*]}"
    ;;
  stop)
    # A file system that test_full_disk mounted, where it was killed at its
    # time limit before it could unmount it.
    { findmnt -rn -o TARGET | grep -F "$VERLINE_E2E_WORK/" || true; } | while read -r target; do
      umount "$target" 2>/dev/null || umount --lazy "$target"
    done
    for prefix in "$VERLINE_E2E_WORK"/wineprefix-*/ "$VERLINE_E2E_WORK"/unprivileged/wineprefix-*/; do
      if [[ -d $prefix ]]; then
        # Wine serves a prefix only to its owner: the unprivileged account's
        # are stopped as that account.
        owner=$(stat -c %u "$prefix")
        if ((owner == $(id -u))); then
          wine_prefix_stop "${prefix%/}"
        else
          # shellcheck disable=SC2016 # the inner bash expands them
          setpriv --reuid="$owner" --regid="$(stat -c %g "$prefix")" --clear-groups -- \
            bash -c 'source "$1"; wine_prefix_stop "$2"' stop "$here/../../scripts/wine-env.sh" \
            "${prefix%/}"
        fi
      fi
    done
    ;;
  *)
    echo "usage: wine_fixture.sh start|stop" >&2
    exit 2
    ;;
esac
