#!/usr/bin/env bash
# The soak: kova-sim runs the soak scenario on each transport, one after the
# other, with FAULTS faults of each kind (HAL deaths and hub restarts on the
# HAL transport, daemon restarts on the socket transport), and prints each
# run's summary: its duration, the atoms produced, delivered and dropped, and
# the threads, descriptors and memory at the warm-up mark and at the end.
# Fails when either run fails (an expectation, the atom accounting, flat
# resources, or a watchdog that ended it).
#   soak.sh KOVA_SIM SCENARIO_DIR FAULTS
set -uo pipefail
sim=${1:?kova-sim}
scenarios=${2:?scenario directory}
faults=${3:?faults}
status=0
start=$(date +%s)
for transport in hal socket; do
  echo "=== soak on the $transport transport, faults=$faults"
  "$sim" --transport "$transport" --quiet --param "faults=$faults" \
    "$scenarios/soak_$transport.scenario"
  run=$?
  echo "=== soak on the $transport transport: exit status $run"
  if ((run != 0)); then status=1; fi
done
echo "=== soak done in $(($(date +%s) - start)) s"
exit "$status"
