# shellcheck shell=bash
# Sourced by scripts/wine-env.sh. 32-bit Wine on a machine that cannot
# execute 32-bit x86 code: Debian's i386 Wine loader run by qemu-user, which
# translates the loader's i386 code and makes its system calls as 64-bit
# ones. Defines:
#   wine32_emulated_loader FOLDER
#                       sets the route up under FOLDER once (it downloads
#                       qemu-user from Debian's archive on first use) and
#                       prints the path of its loader; on failure prints why
#                       on standard error, its last line starting with
#                       "unreachable:" where Debian's archive could not be
#                       reached at all, and returns 1
#
# The route is a folder laid out as Wine's own installation, so that the
# loader finds its libraries and its server at the places relative to itself
# where it looks for them:
#   FOLDER/route/lib/wine/wine        a script: qemu-i386 running the copy
#   FOLDER/route/lib/wine/wine-i386   a copy of Debian's i386 loader
#   FOLDER/route/lib/wine/wineserver  the native 64-bit server
#   FOLDER/route/lib/i386-linux-gnu/wine, FOLDER/route/share/wine
#                                     Wine's i386 libraries and its data
# Wine starts each further process from the folder of the running loader
# under the name that the loader was started with. qemu's -0 gives the copy
# the script's path as that name, so every process that Wine starts comes
# through the script, and through qemu, again. Without -0 Wine would start
# the copy itself, natively, which fails where this route is needed.
#
# Nothing on the system changes: qemu-user (a static program) is unpacked
# into FOLDER/qemu from the package, which apt fetches with a state of its
# own, from the mirror this machine's own Debian sources name, and checks
# against Debian's archive key.

# qemu-user 7.2 of Debian 12 cannot map what Wine needs; 10.0 of
# bookworm-backports can. A later one found in FOLDER is kept.
wine32_emulated_suite=bookworm-backports
wine32_emulated_qemu_major=10

# The mirror of Debian's archive that this machine's apt sources name for
# its own release, whether they call it by its code name or by the code name
# that its downloaded Release file gives (a source of "stable", say).
wine32_emulated_mirror() {
  local release field
  # shellcheck source=/dev/null # the system's own file
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $release ]] || return 1
  for field in Release Codename; do
    # shellcheck disable=SC2016 # apt's own placeholder, not the shell's
    apt-get indextargets --format '$(REPO_URI)' "$field: $release" 2>/dev/null |
      head -n 1 | grep . && return
  done
  return 1
}

wine32_emulated_fetch_qemu() {
  local folder=$1 apt=$1/apt mirror
  if ! mirror=$(wine32_emulated_mirror); then
    echo "this machine's apt sources name no mirror of Debian's archive for its release" >&2
    return 1
  fi
  rm -rf "$apt" "$folder/qemu"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "$mirror $wine32_emulated_suite main" >"$apt/sources.list"
  local options=(
    -o "Dir::State=$apt" -o "Dir::State::status=/dev/null" -o "Dir::Cache=$apt/cache"
    -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "APT::Architecture=amd64" -o "APT::Architectures=amd64"
    -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
  local output
  # apt-get update exits 0 even when it fetched nothing; the list it leaves
  # tells.
  output=$(apt-get "${options[@]}" -q update 2>&1) || true
  if ! ls "$apt/lists/"*_dists_"${wine32_emulated_suite}"_main_binary-amd64_Packages* \
    >/dev/null 2>&1; then
    echo "$output" | tail -n 5 >&2
    if grep -Eq "Could not resolve|Temporary failure resolving|Could not connect|Failed to connect|Connection failed|timed out|Network is unreachable" <<<"$output"; then
      echo "unreachable: Debian's archive ($mirror) could not be reached for $wine32_emulated_suite" >&2
    else
      echo "$mirror holds no package list of $wine32_emulated_suite" >&2
    fi
    return 1
  fi
  if ! (cd "$apt/download" && apt-get "${options[@]}" -qq download qemu-user >&2); then
    echo "qemu-user could not be downloaded from $wine32_emulated_suite" >&2
    return 1
  fi
  local package
  package=$(ls "$apt"/download/qemu-user_*.deb) || return 1
  mkdir -p "$folder/qemu"
  dpkg-deb -x "$package" "$folder/qemu" || return 1
  rm -rf "$apt"
}

wine32_emulated_loader() {
  local folder=$1
  if ! mkdir -p "$folder"; then
    echo "the route's folder $folder cannot be made" >&2
    return 1
  fi
  # One set-up at a time: scripts and tests may ask for the route at once.
  (
    flock 9
    wine32_emulated_set_up "$folder"
  ) 9>"$folder/.lock"
}

# The major version of the qemu-i386 in FOLDER, or nothing where none is
# there or it does not run. It succeeds either way: a script under set -e
# asks it before the route is set up, where its failure would end the
# script without a word.
wine32_emulated_qemu_version() {
  local qemu=$1/qemu/usr/bin/qemu-i386
  [[ -x $qemu ]] || return 0
  { "$qemu" --version 2>/dev/null || true; } |
    sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p'
}

wine32_emulated_set_up() {
  local folder=$1
  local qemu=$folder/qemu/usr/bin/qemu-i386 route=$folder/route/lib/wine
  local native=/usr/lib/wine/wine
  if [[ ! -e $native ]]; then
    echo "there is no 32-bit Wine loader ($native)" >&2
    return 1
  fi
  local version
  version=$(wine32_emulated_qemu_version "$folder")
  if ((${version:-0} < wine32_emulated_qemu_major)); then
    echo "fetching qemu-user from $wine32_emulated_suite into $folder/qemu" >&2
    wine32_emulated_fetch_qemu "$folder" || return 1
    version=$(wine32_emulated_qemu_version "$folder")
    if ((${version:-0} < wine32_emulated_qemu_major)); then
      echo "$wine32_emulated_suite gave qemu-user ${version:-that does not run}," \
        "not $wine32_emulated_qemu_major or later" >&2
      return 1
    fi
  fi
  if [[ ! -x $route/wine ]] || ! cmp -s "$native" "$route/wine-i386"; then
    rm -rf "$folder/route"
    mkdir -p "$route" "$folder/route/lib/i386-linux-gnu" "$folder/route/share"
    cp "$native" "$route/wine-i386"
    ln -s /usr/lib/i386-linux-gnu/wine "$folder/route/lib/i386-linux-gnu/wine"
    ln -s /usr/share/wine "$folder/route/share/wine"
    ln -s /usr/lib/wine/wineserver64 "$route/wineserver"
    cat >"$route/wine" <<SCRIPT
#!/bin/sh
# 32-bit Wine through qemu-user; made by scripts/wine32-emulated.sh.
exec "$qemu" -0 "\$0" "\$(dirname "\$0")/wine-i386" "\$@"
SCRIPT
    chmod +x "$route/wine"
  fi
  local output
  if ! output=$("$route/wine" --version 2>&1 </dev/null); then
    echo "32-bit Wine does not start under $qemu: $(tail -c 200 <<<"$output" | tr "\n" " ")" >&2
    return 1
  fi
  echo "$route/wine"
}
