#!/usr/bin/env bash
# Runs a command that must end the process with SIGABRT (a watchdog that
# fired on purpose) and checks its output: it passes when the command died of
# SIGABRT and every PATTERN (an extended regular expression) matches its
# output (standard output and error together), and prints that output.
#   expect_abort.sh PATTERN... -- COMMAND [ARGUMENT...]
set -uo pipefail
patterns=()
while (($# > 0)) && [[ $1 != "--" ]]; do
  patterns+=("$1")
  shift
done
shift || { echo "usage: expect_abort.sh PATTERN... -- COMMAND..."; exit 2; }
# No core file for the abort that is expected.
ulimit -c 0
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
result=0
# 128 + SIGABRT (6), as the shell reports a death by that signal.
if ((status != 134)); then
  echo "expect_abort: exit status $status, not 134 (SIGABRT)"
  result=1
fi
for pattern in "${patterns[@]}"; do
  if ! grep -qE -- "$pattern" <<<"$output"; then
    echo "expect_abort: the output has nothing that matches: $pattern"
    result=1
  fi
done
exit "$result"
