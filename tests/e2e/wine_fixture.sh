#!/usr/bin/env bash
# The end-to-end suite's fixture.
#   wine_fixture.sh start   creates the suite's Wine prefix (once), starts a
#                           persistent wineserver for it, sets the Windows
#                           version the tests expect and writes the list of
#                           builds this machine can run
#   wine_fixture.sh stop    stops the wineserver and every Wine process of it
# Needs VERLINE_E2E_WORK, the suite's folder in the build tree.
set -euo pipefail

export WINEPREFIX=$VERLINE_E2E_WORK/wineprefix
source "$(dirname "$0")/../../scripts/wine-env.sh"

case ${1:-} in
  start)
    # Everything Wine starts now stays for the suite: keep it off the
    # output that CTest reads.
    wine_start </dev/null >/dev/null 2>&1
    "$VERLINE_WINE64" winecfg -v win7 </dev/null >/dev/null 2>&1
    builds=(win64)
    if wine_runs_32bit "$verline_root/build/win32/verline.exe"; then
      builds+=(win32)
    else
      echo "the 32-bit build is not run: this machine cannot execute 32-bit x86 code"
    fi
    echo "${builds[*]}" >"$VERLINE_E2E_WORK/builds"
    echo "Wine prefix $WINEPREFIX ready; builds run: ${builds[*]}"
    ;;
  stop)
    wine_stop
    ;;
  *)
    echo "usage: wine_fixture.sh start|stop" >&2
    exit 2
    ;;
esac
