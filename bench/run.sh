#!/usr/bin/env bash
# Times the writing of the version file under 64-bit Wine, side by side:
# verline.exe (64-bit test build), the floor (an empty program that only
# calls ExitProcess), the same job with std::ofstream and MinGW's own
# run-time, and Wine's cmd with its built-in `ver`; plus, as a diagnostic,
# the floor with an import of user32.dll. Then prints, for each file, its
# size, its imports and (for the 32-bit program, by the emulator harness)
# the instructions executed on the normal path.
#   bench/run.sh [--quick] [--publish]
# --quick    few runs, for a check that everything works
# --publish  also writes the chart to bench/times.png and the tables into
#            the "Benchmark" section of README.md
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

warmup=10 runs=200 publish=no
for option in "$@"; do
  case $option in
    --quick) warmup=3 runs=15 ;;
    --publish) publish=yes ;;
    *) echo "usage: bench/run.sh [--quick] [--publish]" >&2; exit 2 ;;
  esac
done

# Beyond the project's own packages: hyperfine for the timings and
# matplotlib for the chart.
scripts/bootstrap.sh hyperfine python3-matplotlib
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done

out=$root/build/bench
# Debian's own Python, which the matplotlib package is for (another python3
# may come first on PATH).
python=/usr/bin/python3
mkdir -p "$out/run"

# The peers, built here with MinGW x86-64 like the 64-bit test build.
cxx=x86_64-w64-mingw32-g++
no_runtime=(-std=c++20 -Os -s -nostdlib -nostartfiles -mwindows)
"$cxx" "${no_runtime[@]}" -Wl,-e,empty_program_entry \
  -o "$out/empty_program.exe" bench/empty_program.cpp -lkernel32
"$cxx" "${no_runtime[@]}" -Wl,-e,user32_import_program_entry \
  -o "$out/user32_import_program.exe" bench/user32_import_program.cpp -lkernel32 -luser32
# The ordinary way: main(), the default console subsystem and start-up
# code; libstdc++ and libgcc linked in, so Wine needs no MinGW DLLs.
"$cxx" -std=c++20 -O2 -s -static -static-libgcc -static-libstdc++ \
  -o "$out/ofstream_program.exe" bench/ofstream_program.cpp

# A Wine prefix of the benchmark's own, with a persistent wineserver.
export WINEPREFIX=$out/wineprefix
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
wine=$VERLINE_WINE64
cmd_image=$(ls /usr/lib/*/wine/x86_64-windows/cmd.exe 2>/dev/null | head -n 1)

cd "$out/run"
names=("verline.exe" "empty program (floor)" "std::ofstream, MinGW run-time" "cmd /c ver"
  "floor + user32.dll import")
# hyperfine splits each command line itself, as a shell would (--shell=none).
commands=(
  "'$wine' '$root/build/win64/verline.exe' verline.txt"
  "'$wine' '$out/empty_program.exe'"
  "'$wine' '$out/ofstream_program.exe' ofstream.txt"
  "'$wine' cmd /c 'ver > cmd.txt'"
  "'$wine' '$out/user32_import_program.exe'"
)
# A run that fails is kept and counted (the report names it), not fatal: on
# a heavily loaded machine a start under Wine has been seen to end with exit
# code 1 now and then, and one such run should not void all the others.
hyperfine_arguments=(--shell=none --warmup "$warmup" --runs "$runs" --style basic
  --ignore-failure --export-json "$out/times.json")
for index in "${!names[@]}"; do
  hyperfine_arguments+=(--command-name "${names[index]}" "${commands[index]}")
done
hyperfine "${hyperfine_arguments[@]}" >"$out/hyperfine.log" 2>&1 || {
  cat "$out/hyperfine.log" >&2
  exit 1
}

# Each program's output, so that a broken peer cannot pass for a fast one:
# the ordinary peer writes the same bytes, and cmd's `ver` holds the same
# version.
for file in verline.txt ofstream.txt cmd.txt; do
  printf '%-13s %s\n' "$file:" "$(od -An -v -tx1 "$file" | xargs)"
done
version=$(tr -d '\r\n' <verline.txt)
cmp -s verline.txt ofstream.txt || { echo "bench: ofstream.txt differs from verline.txt" >&2; exit 1; }
grep -qF " $version." cmd.txt || { echo "bench: cmd.txt does not hold $version" >&2; exit 1; }

emulator=$root/build/host/tests/emu/verline_emu
cd "$root"
"$python" bench/image_facts.py --emulator "$emulator" --out "$out/images.json" \
  --image "verline.exe (32-bit, shipped)=build/win32/verline.exe" \
  --image "verline.exe (64-bit, timed)=build/win64/verline.exe" \
  --image "empty program (floor)=$out/empty_program.exe" \
  --image "std::ofstream, MinGW run-time=$out/ofstream_program.exe" \
  --image "cmd.exe (Wine built-in)=$cmd_image" \
  --image "floor + user32.dll import=$out/user32_import_program.exe"

report=("$python" bench/report.py --times "$out/times.json" --images "$out/images.json"
  --wine "$("$wine" --version)" --warmup "$warmup"
  --subject "${names[0]}" --floor "${names[1]}" --peer "${names[2]}" --peer "${names[3]}")
"$python" bench/chart.py --times "$out/times.json" --out "$out/times.png" \
  --subject "${names[0]}" --diagnostic "${names[4]}"
if [[ $publish == yes ]]; then
  cp "$out/times.png" bench/times.png
  report+=(--readme README.md)
fi
"${report[@]}"
echo "chart: $out/times.png"
