#!/usr/bin/env bash
# Builds the shipped 32-bit program twice, each time from its own copy of the
# sources in its own folder, and compares the two files with each other and
# with the shipped one, byte for byte. The copies lie under different absolute
# paths, so a path that leaks into the file makes them differ.
#   reproducible_build.sh SOURCE_DIR SHIPPED_EXE
set -euo pipefail

source_dir=$1
shipped=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
  local tree=$1
  mkdir -p "$tree/sources"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree/sources" -xf -
  cmake -S "$tree/sources" -B "$tree/out" --toolchain "$tree/sources/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel >"$tree/configure.log" 2>&1 ||
    { cat "$tree/configure.log"; return 1; }
  cmake --build "$tree/out" --target verline -j "$(nproc)" >"$tree/build.log" 2>&1 ||
    { cat "$tree/build.log"; return 1; }
}

first=$work/a
second=$work/second-build-with-a-longer-path
build "$first"
build "$second"

status=0
if ! cmp "$first/out/verline.exe" "$second/out/verline.exe"; then
  echo "two builds of the same sources differ" >&2
  status=1
fi
if ! cmp "$first/out/verline.exe" "$shipped"; then
  echo "the shipped file differs from a fresh build of the sources: rebuild the win32 preset" >&2
  status=1
fi
if ((status == 0)); then
  echo "identical: $(stat -c %s "$shipped") bytes"
fi
exit $status
