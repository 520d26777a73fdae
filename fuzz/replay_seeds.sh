#!/usr/bin/env bash
# Replays a fuzz target's own seeds once (a build without libFuzzer, whose
# main replays the files that it is given): every seed must pass the
# target's checks, so a change that breaks one fails the tests at once
# rather than the next fuzz run.
#   replay_seeds.sh TARGET
set -euo pipefail
target=${1:?fuzz target}
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
KOVA_FUZZ_WRITE_SEEDS="$seeds" "$target" >/dev/null
shopt -s nullglob
files=("$seeds"/*)
if ((${#files[@]} == 0)); then
  echo "replay_seeds: $target wrote no seeds" >&2
  exit 1
fi
"$target" "${files[@]}" 2>/dev/null
echo "replay_seeds: $(basename "$target") passed ${#files[@]} seeds"
