#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for a fixed time.
#   tools/fuzz.sh BUILD_DIR SECONDS
# Each target starts from seeds that its own --write-seeds option makes with
# the project's encoders; corpora live under BUILD_DIR/fuzz-corpus (not in git).
# A crash fails the run and leaves its reproducer in BUILD_DIR/fuzz-crashes.
set -euo pipefail
build_dir=${1:?build dir}
seconds=${2:-60}
corpus_root="$build_dir/fuzz-corpus"
crash_dir="$build_dir/fuzz-crashes"
mkdir -p "$corpus_root" "$crash_dir"

shopt -s nullglob
targets=("$build_dir"/fuzz/*_fuzzer)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in $build_dir/fuzz" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$corpus_root/$name"
  mkdir -p "$corpus"
  KOVA_FUZZ_WRITE_SEEDS="$corpus" "$target" -runs=0 "$corpus" >/dev/null 2>&1 || true
  echo "fuzz: $name for $seconds s"
  "$target" -max_total_time="$seconds" -max_len=32768 -print_final_stats=1 \
    -artifact_prefix="$crash_dir/$name-" "$corpus" 2>&1 | tail -n 12
done
