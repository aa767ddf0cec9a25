#!/usr/bin/env bash
# Installs the Debian packages the project needs to build and test, and any
# further packages named on the command line, if they are missing. Safe to
# run again: it installs only what is not there yet.
#   scripts/bootstrap.sh [PACKAGE...]
set -euo pipefail

packages=(
  # building
  cmake make g++ python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  # unit tests
  libgtest-dev
  # the CPU emulator that runs the shipped 32-bit program in tests/emu
  libunicorn-dev
  # the command-line fuzzer (libFuzzer and the sanitizers)
  clang libclang-rt-14-dev
  # running the Windows builds
  wine wine64
  # end-to-end tests: reading the builds' code, the message box on a
  # virtual display, screenshots
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  xvfb xdotool imagemagick
)

packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "bootstrap: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
