#!/usr/bin/env bash
# Line and branch coverage of the library's own code (framework/, clients/,
# reporting/, chre/, common/), from a build configured with -DKOVA_COVERAGE=ON
# (clang).
# Runs the tests with profiling on, merges the profiles and prints the report.
# Information only: there is no threshold.
#   tools/coverage.sh BUILD_DIR
set -euo pipefail
build_dir=${1:?build dir}
jobs=${JOBS:-$(nproc)}
profiles="$build_dir/coverage-profiles"
rm -rf "$profiles"
mkdir -p "$profiles"

# Only the test programs (GoogleTest names hold a dot): the report reads
# their objects, which hold the library's code. The scripted runs reach the
# library through kova-sim's dlopen of the .so, which the report does not
# read, so running them would add time and no coverage.
LLVM_PROFILE_FILE="$(realpath "$profiles")/%p-%m.profraw" \
  ctest --test-dir "$build_dir" -j "$jobs" --timeout 600 -R '[.]' >"$build_dir/coverage-ctest.log" 2>&1 ||
  { tail -n 30 "$build_dir/coverage-ctest.log"; exit 1; }

llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$build_dir/coverage.profdata"

objects=()
for binary in "$build_dir"/tests/*_test; do
  objects+=(-object "$binary")
done
llvm-cov-14 report "${objects[@]}" -instr-profile="$build_dir/coverage.profdata" \
  -show-region-summary=false -show-instantiation-summary=false \
  -ignore-filename-regex='(/platform/|/sim/|/tools/|/tests/|/bench/|/fuzz/|/generated/|^/usr/)'
