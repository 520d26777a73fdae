#!/usr/bin/env bash
# A replay streams its capture: kova-sim replays a capture of SMALL lines and
# one of LARGE lines on the HAL transport, and at the end of the larger run
# the process's resident memory and heap in use (the summary's figures) may
# exceed the smaller run's by at most SLACK_KIB each, however many more lines
# it played (a replay that read its capture whole held 60 MiB more for
# 100,000 lines). Each run must have played every line.
#   replay_memory.sh KOVA_SIM SMALL LARGE SLACK_KIB
set -uo pipefail
sim=${1:?kova-sim}
small=${2:?lines of the small capture}
large=${3:?lines of the large capture}
slack=${4:?KiB}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Replays a capture of $1 lines; prints the end's resident and heap KiB.
replay() {
  local lines=$1
  {
    echo "# kova-capture 1"
    yes "to_host drop_detect 99 endpoint=0xffff seq=0 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff" |
      head -n "$lines"
  } >"$dir/c.kcap"
  printf 'spawn\nexpect drop_detect received enable within 5s\nreplay c.kcap\n' >"$dir/r.scenario"
  "$sim" --json --quiet --transport hal "$dir/r.scenario" >"$dir/run.out"
  local status=$?
  if grep -q 'no display backlight' "$dir/run.out"; then
    echo "skipped: no display backlight"
    return 0
  fi
  if ((status != 0)) || ! grep -q "replayed [^ ]*: $lines messages to the host (0 refused)" "$dir/run.out"; then
    echo "the replay of $lines lines failed (exit status $status)" >&2
    cat "$dir/run.out" >&2
    return 1
  fi
  grep -o '"end":{[^}]*}' "$dir/run.out" | sed -E 's/.*"resident_kib":([0-9]+).*"heap_kib":([0-9]+).*/\1 \2/'
}

small_figures=$(replay "$small") || exit 1
[[ $small_figures == skipped* ]] && { echo "$small_figures"; exit 0; }
large_figures=$(replay "$large") || exit 1
read -r small_resident small_heap <<<"$small_figures"
read -r large_resident large_heap <<<"$large_figures"
echo "at the end: resident $small_resident KiB, heap $small_heap KiB after $small lines;" \
  "resident $large_resident KiB, heap $large_heap KiB after $large lines"
if ((large_resident > small_resident + slack || large_heap > small_heap + slack)); then
  echo "the replay's memory grew with its capture: by more than $slack KiB"
  exit 1
fi
