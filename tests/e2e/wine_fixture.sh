#!/usr/bin/env bash
# The end-to-end suite's fixture.
#   wine_fixture.sh start   writes the list of builds this machine can run
#                           (the 64-bit test build always, the shipped 32-bit
#                           program where 32-bit code runs), creates each
#                           one's Wine prefix (once: a 64-bit prefix for the
#                           one, a 32-bit prefix for the other), starts a
#                           persistent wineserver for each and sets the
#                           Windows version the tests expect
#   wine_fixture.sh stop    stops those wineservers and every Wine process
#                           of them
# Needs VERLINE_E2E_WORK, the suite's folder in the build tree.
set -euo pipefail

source "$(dirname "$0")/../../scripts/wine-env.sh"
builds_file=$VERLINE_E2E_WORK/builds

case ${1:-} in
  start)
    builds=(win64)
    refusal=$(wine_32bit_refusal)
    if [[ -z $refusal ]]; then
      builds+=(win32)
    else
      echo "the shipped 32-bit program is not run: $refusal"
    fi
    for build in "${builds[@]}"; do
      prefix=$VERLINE_E2E_WORK/wineprefix-$build
      loader=$(wine_loader "$build")
      # Everything Wine starts now stays for the suite: keep it off the
      # output that CTest reads.
      wine_prefix_start "$prefix" "$build" </dev/null >/dev/null 2>&1
      WINEPREFIX=$prefix "$loader" reg add 'HKCU\Software\Wine' /v Version /d win7 /f \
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
