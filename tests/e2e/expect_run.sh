#!/usr/bin/env bash
# Runs a command and checks how it ended: its exit status, and what its
# standard output and standard error hold (each printed after the run).
#   expect_run.sh STATUS [CHECK]... -- COMMAND [ARGUMENT...]
# CHECK is one of
#   --out RE        a line of standard output matches RE (extended regular expression)
#   --err RE        a line of standard error matches RE
#   --no-out RE     no line of standard output matches RE
#   --no-err RE     no line of standard error matches RE
#   --out-to FILE   standard output goes to FILE instead (and is not checked)
#   --file-limit KIB   the files that COMMAND writes end at KIB KiB, as a disk
#                   that fills: a write past it fails (EFBIG: "File too large";
#                   SIGXFSZ is ignored); its standard streams, pipes, are not held
#   --in FILE       standard input comes from FILE
set -uo pipefail
usage() { echo "usage: expect_run.sh STATUS [CHECK]... -- COMMAND..."; exit 2; }
(($# > 0)) || usage
expected=$1
shift
checks=()
out_to=""
file_limit=""
in_from=/dev/stdin
while (($# > 0)) && [[ $1 != "--" ]]; do
  case $1 in
    --out | --err | --no-out | --no-err) (($# >= 2)) || usage; checks+=("$1" "$2"); shift 2 ;;
    --out-to) (($# >= 2)) || usage; out_to=$2; shift 2 ;;
    --file-limit) (($# >= 2)) || usage; file_limit=$2; shift 2 ;;
    --in) (($# >= 2)) || usage; in_from=$2; shift 2 ;;
    *) usage ;;
  esac
done
shift || usage
(($# > 0)) || usage

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [[ -n $file_limit ]]; then
  # The streams go through pipes, which the limit does not hold, to files
  # that the shell's own readers write.
  mkfifo "$dir/out.pipe" "$dir/err.pipe"
  cat <"$dir/out.pipe" >"$dir/out" &
  out_reader=$!
  cat <"$dir/err.pipe" >"$dir/err" &
  err_reader=$!
  (trap '' XFSZ; ulimit -f "$file_limit" && exec "$@") <"$in_from" >"$dir/out.pipe" 2>"$dir/err.pipe"
  status=$?
  wait "$out_reader" "$err_reader"
elif [[ -n $out_to ]]; then
  "$@" <"$in_from" >"$out_to" 2>"$dir/err"
  status=$?
else
  "$@" <"$in_from" >"$dir/out" 2>"$dir/err"
  status=$?
fi
touch "$dir/out"
echo "--- standard output"; cat "$dir/out"
echo "--- standard error"; cat "$dir/err"
echo "--- exit status $status"

result=0
if ((status != expected)); then
  echo "expect_run: exit status $status, not $expected"
  result=1
fi
for ((i = 0; i < ${#checks[@]}; i += 2)); do
  check=${checks[i]}
  pattern=${checks[i + 1]}
  case $check in
    --out | --no-out) file=$dir/out ;;
    *) file=$dir/err ;;
  esac
  if grep -qE -- "$pattern" "$file"; then found=1; else found=0; fi
  case $check in
    --out | --err)
      if ((!found)); then echo "expect_run: nothing in ${check#--} matches: $pattern"; result=1; fi ;;
    *)
      if ((found)); then echo "expect_run: ${check#--no-} has a line that matches: $pattern"; result=1; fi ;;
  esac
done
exit "$result"
