#!/usr/bin/env bash
# Times the writing of the version file under Wine, in pairs: the shipped
# 32-bit verline.exe under 32-bit Wine, each run followed by a run of one of
# its 32-bit peers, built the same way with MinGW:
#   - the floor with the file work: no run-time, only the CreateFileA,
#     WriteFile and CloseHandle calls of a normal run, then ExitProcess(0)
#   - the floor: an empty program that only calls ExitProcess(0)
#   - the same job with std::ofstream and MinGW's own run-time
#   - Wine's cmd of that bitness with its built-in `ver`
#   - as a diagnostic, the floor with an import of user32.dll
# Where this machine cannot execute 32-bit code natively, it times the 64-bit
# program against the 64-bit peers under 64-bit Wine instead, and says
# why.
# Then prints, for each program's 32-bit and 64-bit file, its size, its
# imports and (32-bit only, by the emulator harness) the instructions
# executed on the normal path.
#   bench/run.sh [--quick] [--publish]
# --quick    few runs, for a check that everything works
# --publish  also writes the chart to bench/times.png and the tables into
#            docs/benchmark.md, between its markers
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

warmup=10 rounds=300 publish=no
for option in "$@"; do
  case $option in
    --quick) warmup=2 rounds=15 ;;
    --publish) publish=yes ;;
    *) echo "usage: bench/run.sh [--quick] [--publish]" >&2; exit 2 ;;
  esac
done

# Beyond the project's own packages: matplotlib for the chart.
scripts/bootstrap.sh python3-matplotlib
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done

out=$root/build/bench
# Debian's own Python, which the matplotlib package is for (another python3
# may come first on PATH).
python=/usr/bin/python3
mkdir -p "$out/run"

# The peers as a 32-bit and a 64-bit set, each built with the MinGW compiler
# of that bitness, into $out/win32 and $out/win64.
build_peers() {
  local set=$1 cxx=x86_64-w64-mingw32-g++ underscore=
  if [[ $set == win32 ]]; then
    # On i386 the linker knows a C function by its name with an underscore.
    cxx=i686-w64-mingw32-g++ underscore=_
  fi
  local folder=$out/$set
  mkdir -p "$folder"
  # The programs without a run-time: their own entry point, no start-up files.
  local no_runtime=(-std=c++20 -Os -s -nostdlib -nostartfiles -mwindows)
  "$cxx" "${no_runtime[@]}" -Wl,-e,${underscore}empty_program_entry \
    -o "$folder/empty_program.exe" bench/empty_program.cpp -lkernel32
  "$cxx" "${no_runtime[@]}" -Wl,-e,${underscore}file_work_program_entry \
    -o "$folder/file_work_program.exe" bench/file_work_program.cpp -lkernel32
  "$cxx" "${no_runtime[@]}" -Wl,-e,${underscore}user32_import_program_entry \
    -o "$folder/user32_import_program.exe" bench/user32_import_program.cpp -lkernel32 -luser32
  # The ordinary way: main(), the default console subsystem and start-up
  # code; libstdc++ and libgcc linked in, so Wine needs no MinGW DLLs.
  "$cxx" -std=c++20 -O2 -s -static -static-libgcc -static-libstdc++ \
    -o "$folder/ofstream_program.exe" bench/ofstream_program.cpp
}
build_peers win32
build_peers win64

# The shipped program where the native 32-bit loader runs, else the 64-bit
# program; either in a prefix of its bitness under $out, with a persistent
# wineserver. 32-bit Wine through qemu-user (scripts/wine32-emulated.sh) is
# no choice here: its time is that of the translation, not of the program.
source scripts/wine-env.sh
wine_choose_build "$out" native
bits=32
if [[ -n $VERLINE_FALLBACK ]]; then
  bits=64
  VERLINE_FALLBACK+="; 32-bit Wine would run here only through qemu-user, whose times"
  VERLINE_FALLBACK+=" measure the translation of Wine's code rather than the program"
  echo "bench: the shipped 32-bit program is not timed here ($VERLINE_FALLBACK);" \
    "timing the 64-bit program and the 64-bit peers instead" >&2
fi
wine_prefix_start "$WINEPREFIX" "$VERLINE_BUILD"
trap 'wine_prefix_stop "$WINEPREFIX"' EXIT
wine=$VERLINE_WINE peers=$out/$VERLINE_BUILD

subject="verline.exe" file_floor="floor with the file work" floor="empty program (floor)"
ofstream="std::ofstream, MinGW run-time" cmd="cmd /c ver" user32="floor + user32.dll import"
# Each program: its name, the file it writes (- for none), what that file
# must hold (see paired.py) and its command line. The subject comes first.
"$python" bench/paired.py --out "$out/times.json" --rounds "$rounds" --warmup "$warmup" \
  --dir "$out/run" \
  --program "$subject" verline.txt line "'$wine' '$VERLINE_EXE' verline.txt" \
  --program "$file_floor" file_work.txt line "'$wine' '$peers/file_work_program.exe'" \
  --program "$floor" - - "'$wine' '$peers/empty_program.exe'" \
  --program "$ofstream" ofstream.txt line "'$wine' '$peers/ofstream_program.exe' ofstream.txt" \
  --program "$cmd" cmd.txt version "'$wine' cmd /c 'ver > cmd.txt'" \
  --program "$user32" - - "'$wine' '$peers/user32_import_program.exe'"
for file in verline.txt file_work.txt ofstream.txt cmd.txt; do
  printf '%-14s %s\n' "$file:" "$(od -An -v -tx1 "$out/run/$file" | xargs)"
done

emulator=$root/build/host/tests/emu/verline_emu
cmd_image() {
  local image
  for image in /usr/lib/*/wine/"$1"-windows/cmd.exe; do
    if [[ -f $image ]]; then echo "$image"; break; fi
  done
}
"$python" bench/image_facts.py --emulator "$emulator" --out "$out/images.json" \
  --image "$subject" build/win32/verline.exe build/win64/verline.exe \
  --image "$file_floor" "$out"/win{32,64}/file_work_program.exe \
  --image "$floor" "$out"/win{32,64}/empty_program.exe \
  --image "$ofstream" "$out"/win{32,64}/ofstream_program.exe \
  --image "cmd.exe (Wine built-in)" "$(cmd_image i386)" "$(cmd_image x86_64)" \
  --image "$user32" "$out"/win{32,64}/user32_import_program.exe

report=("$python" bench/report.py --times "$out/times.json" --images "$out/images.json"
  --wine "$("$wine" --version)" --bits "$bits" --fallback "$VERLINE_FALLBACK"
  --file-floor "$file_floor" --floor "$floor" --peer "$ofstream" --peer "$cmd")
"$python" bench/chart.py --times "$out/times.json" --out "$out/times.png" --bits "$bits" \
  --diagnostic "$user32"
if [[ $publish == yes ]]; then
  cp "$out/times.png" bench/times.png
  report+=(--page docs/benchmark.md --chart bench/times.png)
fi
"${report[@]}"
echo "chart: $out/times.png"
