#!/usr/bin/env bash
# Capture and replay: kova-sim runs the default scenario with --capture on
# one transport, then replays the capture (a scenario of a replay step) on
# another (or the same), and the replay must report the same atoms, with the
# same values, as the captured run; each run must pass, and the replay must
# have had every captured message taken and every captured host message sent.
#   replay.sh KOVA_SIM SCENARIO_DIR CAPTURE_TRANSPORT REPLAY_TRANSPORT
set -uo pipefail
sim=${1:?kova-sim}
scenarios=${2:?scenario directory}
captured_on=${3:?transport of the capture}
replayed_on=${4:?transport of the replay}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The atoms of a run's JSON output, without their times, in a stable order.
atoms() { grep '"event":"atom"' "$1" | sed 's/^{"t":[0-9.]*,//' | sort; }

"$sim" --transport "$captured_on" --json --capture "$dir/default.kcap" \
  "$scenarios/default.scenario" >"$dir/captured.jsonl"
status=$?
# A skipped run (no display backlight, no private /dev/socket) says so.
grep -h '"event":"note"' "$dir/captured.jsonl" | grep -E 'no display backlight|needs a private' \
  && exit 0
if ((status != 0)); then
  echo "the captured run failed (exit status $status)"
  cat "$dir/captured.jsonl"
  exit 1
fi
echo "captured $(grep -vc '^#' "$dir/default.kcap") lines on the $captured_on transport"

cat >"$dir/replay.scenario" <<'SCENARIO'
spawn
create structural_health
replay default.kcap
expect atoms accounted within 10s
SCENARIO
"$sim" --transport "$replayed_on" --json "$dir/replay.scenario" >"$dir/replayed.jsonl"
status=$?
grep -h '"event":"note"' "$dir/replayed.jsonl"
if ((status != 0)); then
  echo "the replay failed (exit status $status)"
  cat "$dir/replayed.jsonl"
  exit 1
fi
if ! grep -q 'replayed [^ ]*default.kcap: [0-9]* messages to the host (0 refused), [0-9]* from the host as captured (0 did not come' "$dir/replayed.jsonl"; then
  echo "the replay did not play the capture whole"
  exit 1
fi
if ! diff <(atoms "$dir/captured.jsonl") <(atoms "$dir/replayed.jsonl"); then
  echo "the replay's atoms (>) differ from the captured run's (<)"
  exit 1
fi
echo "the replay on the $replayed_on transport reported the captured run's $(atoms "$dir/captured.jsonl" | wc -l) atoms"
