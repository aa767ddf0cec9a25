#!/usr/bin/env bash
# Runs the command-line fuzzer for a bounded time. Fails on any crash,
# sanitizer report or mismatch with the reference splitter.
#   fuzz/run.sh [SECONDS [FUZZER]]
# SECONDS defaults to 60; FUZZER to the one the host build makes. Where
# VERLINE_FUZZ_SECONDS is set, it stands for SECONDS: the fast test preset
# sets it, to make the suite's run short.
# New inputs go to build/host/fuzz/corpus (kept between runs, seeded from
# build/host/fuzz/seeds, which the host build makes from the tables of cases
# in tests/cases); a failing input is saved under build/host/fuzz/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${VERLINE_FUZZ_SECONDS:-${1:-60}}
fuzzer=${2:-$root/build/host/fuzz/command_line_fuzzer}
work=$(dirname "$fuzzer")

if [[ ! -x $fuzzer || ! -d $work/seeds ]]; then
  echo "fuzz/run.sh: no fuzzer and seeds at $work; build the host preset first" >&2
  exit 2
fi
mkdir -p "$work/corpus" "$work/artifacts"

# The fuzzer sets its own -max_len, the longest input it takes
# (fuzz/input_limit.h). An input takes microseconds: -timeout, its limit in
# seconds, is one that only a hang reaches, however loaded the machine.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$work/seeds"
