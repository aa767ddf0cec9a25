# Sourced by the scripts that run the Windows builds under Wine. Defines:
#   VERLINE_WINE32, VERLINE_WINE64, WINESERVER
#                       Wine's 32-bit and 64-bit loaders and its server
#   wine_loader ARCH    prints the loader for ARCH (win32 or win64)
#   wine_32bit_refusal  prints why this machine cannot execute Wine's 32-bit
#                       loader, or nothing when it can
#   wine_prefix_start PREFIX ARCH
#                       creates a prefix (ARCH win32 or win64) once and
#                       starts a persistent wineserver for it
#   wine_prefix_stop PREFIX
#                       ends that wineserver and every Wine process of it
#   wine_choose_build FOLDER
#                       picks the build to run: the shipped 32-bit program
#                       where this machine runs 32-bit code, else the 64-bit
#                       test build; sets VERLINE_BUILD (win32 or win64),
#                       VERLINE_WINE, VERLINE_EXE, WINEPREFIX (the build's
#                       own prefix under FOLDER) and VERLINE_FALLBACK (why
#                       the 64-bit build was chosen; empty otherwise)

verline_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing is downloaded and no installer asks.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY

wine_dir=/usr/lib/wine
VERLINE_WINE64=$wine_dir/wine64
VERLINE_WINE32=$wine_dir/wine
WINESERVER=$wine_dir/wineserver
export WINESERVER

# The 32-bit loader is an i386 program: a machine whose kernel cannot run
# 32-bit code refuses to execute it at all ("Exec format error").
wine_32bit_refusal() {
  if [[ ! -e $VERLINE_WINE32 ]]; then
    echo "there is no 32-bit Wine loader ($VERLINE_WINE32)"
    return
  fi
  local output
  if ! output=$("$VERLINE_WINE32" --version 2>&1 </dev/null); then
    [[ $output == *"Exec format error"* ]] && output="Exec format error"
    echo "this machine cannot execute 32-bit x86 code: $VERLINE_WINE32: ${output##*: }"
  fi
}

wine_loader() {
  if [[ $1 == win32 ]]; then echo "$VERLINE_WINE32"; else echo "$VERLINE_WINE64"; fi
}

wine_prefix_start() {
  local prefix=$1 arch=$2 loader
  loader=$(wine_loader "$arch")
  if [[ ! -f $prefix/system.reg ]]; then
    mkdir -p "$prefix"
    WINEPREFIX=$prefix WINEARCH=$arch "$loader" wineboot --init >/dev/null 2>&1
    WINEPREFIX=$prefix "$WINESERVER" -w
  fi
  WINEPREFIX=$prefix "$WINESERVER" -p >/dev/null 2>&1 || true
}

wine_prefix_stop() {
  WINEPREFIX=$1 "$WINESERVER" -k >/dev/null 2>&1 || true
}

wine_choose_build() {
  local folder=$1
  VERLINE_FALLBACK=$(wine_32bit_refusal)
  VERLINE_BUILD=win32
  [[ -z $VERLINE_FALLBACK ]] || VERLINE_BUILD=win64
  VERLINE_WINE=$(wine_loader "$VERLINE_BUILD")
  VERLINE_EXE=$verline_root/build/$VERLINE_BUILD/verline.exe
  WINEPREFIX=$folder/wineprefix-$VERLINE_BUILD
  export VERLINE_BUILD VERLINE_WINE VERLINE_EXE WINEPREFIX VERLINE_FALLBACK
}
