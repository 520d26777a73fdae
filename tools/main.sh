#!/usr/bin/env bash
# The main job: runs the simulated device, kova-sim, on the default scenario.
# kova-sim loads the built libkovananoappclients.so as a host process would,
# plays the device around it and prints every atom that reaches the stats
# service, then a summary. Exits with kova-sim's status: 0 when every
# expectation of the scenario held. Extra arguments go to kova-sim (e.g.
# --transport socket, --json, --log -).
set -euo pipefail
build_dir=$(realpath "${1:-build}")
shift || true
cd "$(dirname "$0")/.."
echo "Library: $build_dir/libkovananoappclients.so"
echo "Running: $build_dir/kova-sim${*:+ $*} sim/scenarios/default.scenario"
echo
exec "$build_dir/kova-sim" "$@" sim/scenarios/default.scenario
