# Sourced by the scripts that run the Windows builds under Wine. Sets:
#   WINEPREFIX    one prefix for the project, under the build folder
#   VERLINE_WINE  the Wine loader to run the program with
#   VERLINE_EXE   the build it runs: the shipped 32-bit program where this
#                 machine can execute 32-bit code, else the 64-bit test build
# and starts a persistent wineserver for the prefix (wine_stop ends it).

verline_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$verline_root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing is downloaded and no installer asks.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY

wine_dir=/usr/lib/wine
VERLINE_WINE64=$wine_dir/wine64
VERLINE_WINE32=$wine_dir/wine
WINESERVER=$wine_dir/wineserver
export WINESERVER

wine_start() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    "$VERLINE_WINE64" wineboot --init >/dev/null 2>&1
    "$WINESERVER" -w
  fi
  "$WINESERVER" -p >/dev/null 2>&1 || true
}

wine_stop() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
}

# Tries the 32-bit build once: a machine that cannot execute 32-bit code
# fails to load it at all.
wine_runs_32bit() {
  local exe=$1 probe
  [[ -x $VERLINE_WINE32 && -f $exe ]] || return 1
  probe=$(mktemp -d)
  (cd "$probe" && timeout 60 "$VERLINE_WINE32" "$exe" probe.txt >/dev/null 2>&1) || true
  local ok=1
  [[ -s $probe/probe.txt ]] && ok=0
  rm -rf "$probe"
  return $ok
}

wine_choose_build() {
  if wine_runs_32bit "$verline_root/build/win32/verline.exe"; then
    VERLINE_WINE=$VERLINE_WINE32
    VERLINE_EXE=$verline_root/build/win32/verline.exe
  else
    VERLINE_WINE=$VERLINE_WINE64
    VERLINE_EXE=$verline_root/build/win64/verline.exe
  fi
  export VERLINE_WINE VERLINE_EXE
}
