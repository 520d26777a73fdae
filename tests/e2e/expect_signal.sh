#!/usr/bin/env bash
# Sends a signal to kova-sim while it runs a step and checks how it ends: it
# prints why it stopped and a partial summary, exits with STATUS, and leaves
# no daemon behind.
#   expect_signal.sh SIGNAL STATUS -- KOVA_SIM [ARGUMENT...]
# The scenario must reach a `wait` step that lasts longer than the test.
set -uo pipefail
if (($# < 4)) || [[ $3 != "--" ]]; then
  echo "usage: expect_signal.sh SIGNAL STATUS -- KOVA_SIM..."
  exit 2
fi
signal=$1
expected=$2
shift 3
# A job of its own, with the signals' default actions: a background job of a
# shell without job control ignores SIGINT, and kova-sim would leave it so.
set -m
coproc SIM { exec "$@" 2>&1; }
pid=$SIM_PID
# A descriptor of this shell's own: bash closes the coprocess's when it ends.
exec {from_sim}<&"${SIM[0]}"
output=""
started=0
# The run is under way once its wait step starts (read times out at 30 s).
while IFS= read -r -t 30 line <&"$from_sim"; do
  output+="$line"$'\n'
  if [[ $line == *"> wait"* ]]; then started=1; break; fi
done
if ((!started)); then
  kill -KILL "$pid" 2>/dev/null
  printf '%s' "$output"
  echo "expect_signal: the run did not reach its wait step"
  exit 1
fi
kill -s "$signal" "$pid"
while IFS= read -r -t 30 line <&"$from_sim"; do output+="$line"$'\n'; done
wait "$pid"
status=$?
printf '%s' "$output"
result=0
if ((status != expected)); then
  echo "expect_signal: exit status $status, not $expected"
  result=1
fi
for pattern in "stopped: interrupted by SIG$signal" "^partial summary \(" "expectations: 1 held, 0 failed"; do
  if ! grep -qE -- "$pattern" <<<"$output"; then
    echo "expect_signal: the output has nothing that matches: $pattern"
    result=1
  fi
done
# The daemon of the socket transport goes with kova-sim (the kernel kills it
# when its parent thread ends): within 10 s, no process names it its parent.
for ((i = 0; i < 100; i++)); do
  pgrep -f -- "--parent-pid=$pid( |$)" >/dev/null || break
  sleep 0.1
done
if pgrep -f -- "--parent-pid=$pid( |$)" >/dev/null; then
  echo "expect_signal: a daemon of kova-sim is still running"
  result=1
fi
exit "$result"
