#!/usr/bin/env bash
# Installs what the benchmark needs beyond scripts/bootstrap.sh, if missing:
# hyperfine for the timings and matplotlib for the chart. Safe to run again.
set -euo pipefail

packages=(hyperfine python3-matplotlib)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "bench/bootstrap: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
