#!/usr/bin/env bash
# Builds a shipped program twice with its preset (win32 or win64), each time
# from its own copy of the sources in its own folder, and compares the two
# files with each other and with the shipped one, byte for byte. The copies
# lie under different absolute paths, so a path that leaks into the file
# makes them differ.
#   reproducible_build.sh SOURCE_DIR PRESET SHIPPED_EXE
set -euo pipefail

source_dir=$1
preset=$2
shipped=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
  local tree=$1
  mkdir -p "$tree/sources"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree/sources" -xf -
  (cd "$tree/sources" && cmake --preset "$preset") >"$tree/configure.log" 2>&1 ||
    { cat "$tree/configure.log"; return 1; }
  (cd "$tree/sources" && cmake --build --preset "$preset" --target verline -j "$(nproc)") \
    >"$tree/build.log" 2>&1 || { cat "$tree/build.log"; return 1; }
}

first=$work/a
second=$work/second-build-with-a-longer-path
# The two builds run side by side.
build "$first" &
first_build=$!
build "$second" &
second_build=$!
wait $first_build
wait $second_build

status=0
if ! cmp "$first/sources/build/$preset/verline.exe" "$second/sources/build/$preset/verline.exe"; then
  echo "two builds of the same sources differ" >&2
  status=1
fi
if ! cmp "$first/sources/build/$preset/verline.exe" "$shipped"; then
  echo "the shipped file differs from a fresh build of the sources: rebuild the $preset preset" >&2
  status=1
fi
if ((status == 0)); then
  echo "identical: $(stat -c %s "$shipped") bytes"
fi
exit $status
