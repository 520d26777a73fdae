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
  # A run without a display backlight would wait out every window of its
  # display expectations: it is stopped at kova-sim's note, which makes the
  # test a skip (the note is its skip expression).
  coproc soak_run {
    exec "$sim" --transport "$transport" --quiet --param "faults=$faults" \
      "$scenarios/${name}_$transport.scenario" 2>&1
  }
  # shellcheck disable=SC2154  # coproc sets soak_run_PID
  pid=$soak_run_PID
  no_backlight=false
  while IFS= read -r line <&"${soak_run[0]}"; do
    printf '%s\n' "$line"
    if [[ $line == *"note: no display backlight"* ]]; then
      no_backlight=true
      kill -TERM "$pid"
    fi
  done
  wait "$pid"
  run=$?
  if $no_backlight; then
    echo "=== $name stopped: this machine gives kova-sim no display backlight"
    exit 0
  fi
  echo "=== $name on the $transport transport: exit status $run"
  if ((run != 0)); then status=1; fi
done
echo "=== $name done in $(($(date +%s) - start)) s"
exit "$status"
