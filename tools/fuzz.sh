#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for a fixed time.
#   tools/fuzz.sh BUILD_DIR SECONDS
# Each target starts from seeds that it writes itself with the project's own
# encoders (KOVA_FUZZ_WRITE_SEEDS); corpora live under BUILD_DIR/fuzz-corpus
# (not in git). Targets run JOBS at a time (default: the number of CPUs), each
# for SECONDS of wall time. A crash fails the run and leaves its reproducer in
# BUILD_DIR/fuzz-crashes.
set -euo pipefail
build_dir=${1:?build dir}
seconds=${2:-60}
jobs=${JOBS:-$(nproc)}
corpus_root="$build_dir/fuzz-corpus"
crash_dir="$build_dir/fuzz-crashes"
log_dir="$build_dir/fuzz-logs"
mkdir -p "$corpus_root" "$crash_dir" "$log_dir"

shopt -s nullglob
targets=("$build_dir"/fuzz/*_fuzzer)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in $build_dir/fuzz" >&2
  exit 1
fi

run_target() {
  local target=$1 seconds=$2 corpus_root=$3 crash_dir=$4 log_dir=$5
  local name corpus
  name=$(basename "$target")
  corpus="$corpus_root/$name"
  mkdir -p "$corpus"
  KOVA_FUZZ_WRITE_SEEDS="$corpus" "$target" -runs=0 "$corpus" >/dev/null 2>&1 || true
  if "$target" -max_total_time="$seconds" -max_len=32768 -print_final_stats=1 \
      -artifact_prefix="$crash_dir/$name-" "$corpus" >"$log_dir/$name.log" 2>&1; then
    echo "fuzz: $name ran $seconds s: $(grep -E '^stat::number_of_executed_units' "$log_dir/$name.log" |
      awk '{print $2}') executions, $(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log_dir/$name.log" | tail -n 1)"
  else
    echo "fuzz: $name FAILED"
    tail -n 60 "$log_dir/$name.log"
    return 1
  fi
}
export -f run_target

printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$corpus_root" "$crash_dir" "$log_dir"
