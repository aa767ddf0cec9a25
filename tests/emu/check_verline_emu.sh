#!/usr/bin/env bash
# Runs verline_emu the way the benchmark does and checks what it prints on
# standard output: exactly the instruction count and the exit code 0.
#   check_verline_emu.sh VERLINE_EMU SHIPPED_EXE
set -euo pipefail
output=$("$1" --count-instructions "$2" out.txt 2>/dev/null)
echo "$output"
pattern=$'^instructions: [1-9][0-9]*\nexit code: 0$'
[[ $output =~ $pattern ]]
