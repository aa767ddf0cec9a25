#!/usr/bin/env bash
# Lays out what the forge's Windows job runs on each Windows image, from the
# builds (scripts/test.sh or the presets win32 and win64 make them):
#   scripts/windows-check-kit.sh [FOLDER]      (default build/windows-check)
# FOLDER gets the check scripts of tests/windows/, with CR LF line ends as
# cmd reads a batch file best; the rows of tests/cases/device_names.json as
# the check reads them, device_names.tsv (scripts/device_names_tsv.py); and
# for each build a folder of its own,
# win32/ and win64/, with the test programs that the checks run and the
# program's table of error sites. The programs themselves are not in it:
# the check is given the shipped file. The end-to-end test
# (tests/e2e/test_windows_check.py) runs the same layout under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kit=${1:-$root/build/windows-check}

rm -rf "$kit"
mkdir -p "$kit"
for build in win32 win64; do
  mkdir "$kit/$build"
  for program in box_watcher file_holder exception_probe; do
    cp "$root/build/$build/tests/e2e/programs/$program.exe" "$kit/$build/"
  done
  cp "$root/build/$build/verline.sites.tsv" "$kit/$build/"
done
for script in "$root"/tests/windows/*.bat "$root"/tests/windows/*.ps1; do
  [[ -e $script ]] || continue
  sed 's/\r*$/\r/' "$script" >"$kit/$(basename "$script")"
done
python3 "$root/scripts/device_names_tsv.py" >"$kit/device_names.tsv"
echo "$kit"
