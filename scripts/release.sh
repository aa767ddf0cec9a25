#!/usr/bin/env bash
# Builds the shipped programs, the 32-bit one (the win32 preset) and the
# 64-bit one (win64), signs them if asked to, and packs the release into
# build/release/:
#   verline-VERSION.zip   verline.exe, x64/verline.exe, README.txt (with the
#                         programs' tables of error sites), CHANGELOG.txt,
#                         LICENSE.txt, the
#                         recipes of recipes/ beside the programs, and
#                         SHA256SUMS of those files
#   verline-VERSION-symbols.zip
#                         the programs' symbol files verline.dbg and
#                         x64/verline.dbg, and SHA256SUMS of them
#   SHA256SUMS            the SHA-256 of the two archives, for
#                         sha256sum --check
# VERSION is the CMake project's version (CMakeLists.txt). The top entry of
# CHANGELOG.md must be that version's and give the SHA-256 of both programs
# as built (unsigned), or nothing is packed. Unsigned, the same sources give
# the same bytes in any folder at any time.
#
#   scripts/release.sh [--pkcs12 FILE | --certificate FILE --key FILE]
#                      [--password-file FILE] [--timestamp URL]
#
# With a certificate, both programs are signed with Authenticode (SHA-256)
# by osslsigncode before they are packed; the build's own files stay as they
# are. The certificate and its private key come as a PKCS#12 bundle, or as a
# certificate file (PEM or DER, followed by its chain if any) and a key file.
# The password of the key or the bundle, if it has one, is read from the
# file given with --password-file, or else taken from the environment
# variable VERLINE_SIGNING_PASSWORD; it reaches osslsigncode through a pipe,
# never on a command line. --timestamp names an RFC 3161 timestamp server,
# which needs the network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() {
  echo "usage: scripts/release.sh [--pkcs12 FILE | --certificate FILE --key FILE]" \
    "[--password-file FILE] [--timestamp URL]" >&2
  exit 2
}

pkcs12='' certificate='' key='' password_file='' timestamp=''
while (($# > 0)); do
  case $1 in
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --certificate) certificate=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
if [[ -n $pkcs12 && -n $certificate$key ]] || [[ -n $certificate && -z $key ]] ||
  [[ -n $key && -z $certificate ]]; then
  echo "release.sh: sign with --pkcs12 FILE, or with --certificate FILE and --key FILE" >&2
  exit 2
fi
if [[ -z $pkcs12$certificate && -n $password_file$timestamp ]]; then
  echo "release.sh: --password-file and --timestamp are for signing: name a certificate" >&2
  exit 2
fi

# What an earlier run left is gone before anything else, so that a failed
# run leaves no archive that could pass for its result, and no file that a
# check of the new checksums would meet beside it.
rm -rf build/release && mkdir -p build/release

scripts/bootstrap.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target verline verline_symbols verline_sites \
    -j "$(nproc)"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)

# The programs in the archive: the name each has there, and its file.
programs=("verline.exe=build/win32/verline.exe" "x64/verline.exe=build/win64/verline.exe")

if [[ -n $pkcs12$certificate ]]; then
  signing=$(mktemp -d)
  trap 'rm -rf "$signing"' EXIT
  credentials=(-pkcs12 "$pkcs12")
  [[ -n $pkcs12 ]] || credentials=(-certs "$certificate" -key "$key")
  [[ -z $timestamp ]] || credentials+=(-ts "$timestamp")
  sign() { osslsigncode sign "${credentials[@]}" -h sha256 "$@" >/dev/null; }
  signed=()
  for program in "${programs[@]}"; do
    name=${program%%=*} file=${program#*=}
    mkdir -p "$signing/$(dirname "$name")"
    if [[ -n $password_file ]]; then
      sign -readpass "$password_file" -in "$file" -out "$signing/$name"
    elif [[ -v VERLINE_SIGNING_PASSWORD ]]; then
      # printf is a shell builtin: the password goes into the pipe without
      # appearing on any command line.
      sign -readpass <(printf '%s' "$VERLINE_SIGNING_PASSWORD") -in "$file" -out "$signing/$name"
    else
      sign -in "$file" -out "$signing/$name"
    fi
    signed+=("$name=$signing/$name")
    echo "signed $name"
  done
  programs=("${signed[@]}")
fi

program_options=()
for program in "${programs[@]}"; do program_options+=(--program "$program"); done
# Each program as built, whose SHA-256 CHANGELOG.md's top entry gives; its
# symbol file, and its table of error sites for README.txt, made from the
# build's own file: signing leaves the code as it is.
for build in "verline=build/win32" "x64/verline=build/win64"; do
  name=${build%%=*} folder=${build#*=}
  program_options+=(--built "$name.exe=$folder/verline.exe"
                    --symbols "$name.dbg=$folder/verline.dbg"
                    --error-sites "$name.exe=$folder/verline.sites.tsv")
done
# Debian's own Python, which python3-pefile is for (another python3 may come
# first on PATH): the tables of error sites are read by the module that reads
# the programs (scripts/pe_image.py).
/usr/bin/python3 scripts/release.py --version "$version" "${program_options[@]}" \
  --source "$root" --output build/release
