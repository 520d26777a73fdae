#!/usr/bin/env bash
# A user without root: kova-sim and the test programs enter a user namespace
# of their own (sim/private_namespace.h), where the private /dev/socket and
# the display backlight's directory work as for root.
#
#   noroot_test.sh KOVA_SIM SCENARIO_DIR TEST_PROGRAM...
#
# Run as root, every case runs as the user nobody (65534), in a mount namespace of
# this test's own where /dev/fuse is a node of the mode that the case
# names (the machine's /dev is never changed):
#   - /dev/fuse open to everyone (0666, as udev makes it): the default
#     scenario passes on both transports, with no note of a missing display
#     backlight, and each TEST_PROGRAM passes with none of its tests skipped;
#   - /dev/fuse for root only (0600, as a machine without udev has it): a
#     scenario without display steps passes on both transports, and kova-sim
#     says why there is no backlight in its first note after the scenario's.
# Run as a user other than root, the cases run as that user with the
# machine's /dev/fuse: the one whose mode it has (others are skipped).
# Exit status 0 passed, 1 failed, 77 skipped (after a line "SKIP: why").
set -euo pipefail
self=$(realpath "$0")
user=65534  # nobody

fail() {
  echo "FAILED: $*"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

# kova-sim on `scenario` and `transport`: exit status 0 and every
# expectation held; with `backlight` "none", its note of no backlight,
# saying why, comes right after the scenario's; with "mounted", there is
# no such note.
check_sim() {
  local scenario=$1 transport=$2 backlight=$3 output status=0
  output=$(cd / && "$sim" --quiet --transport "$transport" "$scenarios/$scenario.scenario" 2>&1) ||
    status=$?
  local second
  second=$(sed -n 2p <<<"$output")
  if ((status != 0)) || ! grep -q 'expectations: [0-9]* held, 0 failed' <<<"$output"; then
    echo "$output"
    fail "$scenario on the $transport transport as $(id -un): exit status $status (expected 0)"
  fi
  case $backlight in
    mounted)
      if grep -q 'no display backlight' <<<"$output"; then
        echo "$output"
        fail "$scenario on the $transport transport: no display backlight"
      fi
      ;;
    none)
      if [[ $second != *"note: no display backlight (cannot open /dev/fuse: "* ]]; then
        echo "$output"
        fail "$scenario on the $transport transport: no note of the missing backlight at once"
      fi
      ;;
  esac
  echo "passed: $scenario, $transport transport, backlight $backlight:" \
    "$(grep -o 'expectations: .*' <<<"$output")"
}

# A test program: passes, with none of its tests skipped.
check_program() {
  local program=$1 output status=0
  output=$(cd / && "$program" 2>&1) || status=$?
  if ((status != 0)) || grep -q '^\[  SKIPPED \]' <<<"$output"; then
    echo "$output" | grep -E 'SKIPPED|Skipped|FAILED|Failure' || echo "$output"
    fail "${program##*/} as $(id -un): exit status $status, or tests skipped"
  fi
  echo "passed: ${program##*/}: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' <<<"$output")"
}

# The cases with /dev/fuse `open` or `closed`, as the user running this.
run_cases() {
  local fuse=$1 transport program
  echo "as $(id -un) (uid $(id -u)), /dev/fuse $(stat -c '%a' /dev/fuse 2>/dev/null || echo missing)"
  if [[ $fuse == open ]]; then
    for transport in hal socket; do check_sim default "$transport" mounted; done
    for program in "${programs[@]}"; do check_program "$program"; done
  else
    for transport in hal socket; do check_sim drops "$transport" none; done
  fi
}

# As root, in a mount namespace of its own: a /dev/fuse node of `mode`
# (0666 or 0600) bound over the machine's, then the cases as the user.
as_user_with_fuse() {
  local mode=$1 fuse=closed
  shift
  [[ $mode == 0666 ]] && fuse=open
  node_dir=$(mktemp -d)
  trap 'umount /dev/fuse "$node_dir" 2>/dev/null; rmdir "$node_dir"' EXIT
  mount -t tmpfs -o mode=0755 kova-noroot "$node_dir"
  mknod -m "$mode" "$node_dir/fuse" c 10 229
  mount --bind "$node_dir/fuse" /dev/fuse
  setpriv --reuid="$user" --regid="$user" --clear-groups "$self" cases "$fuse" "$@"
}

mode=${1:?kova-sim or mode}
case $mode in
  with-fuse)
    shift
    as_user_with_fuse "$@"
    exit 0
    ;;
  cases)
    fuse=$2 sim=$3 scenarios=$4
    programs=("${@:5}")
    run_cases "$fuse"
    exit 0
    ;;
esac

sim=$(realpath "$1")
scenarios=$(realpath "${2:?scenario directory}")
shift 2
programs=()
for program in "$@"; do programs+=("$(realpath "$program")"); done

if [[ $(id -u) -ne 0 ]]; then
  unshare --user true 2>/dev/null ||
    skip "this user may not create a user namespace (user.max_user_namespaces," \
      "kernel.unprivileged_userns_clone or a security module forbids it)"
  if (exec 3<>/dev/fuse) 2>/dev/null; then
    "$self" cases open "$sim" "$scenarios" "${programs[@]}"
  else
    echo "skipped: the cases of a usable /dev/fuse (this user cannot open it)"
    "$self" cases closed "$sim" "$scenarios" "${programs[@]}"
  fi
  exit 0
fi

if ! command -v setpriv >/dev/null || ! command -v unshare >/dev/null; then
  skip "no setpriv or unshare (util-linux) to run as another user"
fi
[[ -c /dev/fuse ]] || skip "no /dev/fuse on this machine"
setpriv --reuid="$user" --regid="$user" --clear-groups test -x "$sim" ||
  skip "$user cannot run $sim (a directory above it is closed to others)"
why=$(setpriv --reuid="$user" --regid="$user" --clear-groups unshare --user true 2>&1) ||
  skip "$user may not create a user namespace: $why"
for fuse_mode in 0666 0600; do
  unshare --mount --propagation private "$self" with-fuse "$fuse_mode" "$sim" "$scenarios" \
    "${programs[@]}"
done
