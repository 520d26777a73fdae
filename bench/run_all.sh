#!/usr/bin/env bash
# Runs every benchmark of the plain build, each with its figures, baselines
# and ratios over at least five repetitions, then its summary.
#
#   bench/run_all.sh [BUILD_DIR]     (default build/; build it first with
#                                     tools/dev.sh build or tools/dev.sh test)
#
# Needs root for the private mount namespace (/dev/socket, the display's
# state file). Takes about five minutes, most of it the 30-second idle
# windows of idle_footprint_bench (run both of its transports side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
bench="$build_dir/bench"
for program in decode_bench kova_msg_decode_bench kova_reporter_bench receive_path_bench idle_footprint_bench; do
  if [[ ! -x "$bench/$program" ]]; then
    echo "run_all.sh: $bench/$program is missing; build with tools/dev.sh build" >&2
    exit 1
  fi
done

echo "### decode_bench"
"$bench/decode_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo
echo "### kova_msg_decode_bench"
"$bench/kova_msg_decode_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo
echo "### kova_reporter_bench"
"$bench/kova_reporter_bench"
echo
echo "### receive_path_bench"
"$bench/receive_path_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo
echo "### idle_footprint_bench"
"$bench/idle_footprint_bench" --idle-seconds=30 --repetitions=5
