#!/usr/bin/env bash
# The soak: kova-sim runs a soak scenario on each transport, one after the
# other, with FAULTS faults of each kind (HAL deaths and hub restarts on the
# HAL transport, daemon restarts on the socket transport; in the fault soak,
# as many cycles of them while the library's system calls fail), and prints
# each run's summary: its duration, the atoms produced, delivered and
# dropped, the faults injected, and the threads, descriptors and memory at
# the warm-up mark and at the end. Fails when either run fails (an
# expectation, the atom accounting, flat resources, or an abort).
#   soak.sh KOVA_SIM SCENARIO_DIR FAULTS [NAME]
# NAME (default soak) names the scenarios NAME_hal.scenario and
# NAME_socket.scenario of SCENARIO_DIR.
set -uo pipefail
sim=${1:?kova-sim}
scenarios=${2:?scenario directory}
faults=${3:?faults}
name=${4:-soak}
status=0
start=$(date +%s)
for transport in hal socket; do
  echo "=== $name on the $transport transport, faults=$faults"
  "$sim" --transport "$transport" --quiet --param "faults=$faults" \
    "$scenarios/${name}_$transport.scenario"
  run=$?
  echo "=== $name on the $transport transport: exit status $run"
  if ((run != 0)); then status=1; fi
done
echo "=== $name done in $(($(date +%s) - start)) s"
exit "$status"
