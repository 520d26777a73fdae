#!/usr/bin/env bash
# Mutation testing of the library: applies one small change at a time to the
# named library files, rebuilds what holds their code, runs the tests and
# prints the changes that no test noticed. A tool for developers, not a CI
# gate; see README.md ("Developer tools") and tools/mutate.sh --help.
#   tools/mutate.sh [options] FILE...
set -euo pipefail
tools=$(dirname "$0")
if ! command -v python3 >/dev/null; then
  echo "mutate: needs python3 (Debian: apt-get install python3-minimal)" >&2
  exit 1
fi
"$tools/setup.sh"
exec python3 "$tools/mutate/mutate.py" "$@"
