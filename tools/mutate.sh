#!/usr/bin/env bash
# Mutation testing of the library: applies one small change at a time to the
# named library files, rebuilds what links them, runs the tests and prints the
# changes that no test noticed. A tool for developers, not a CI gate; see
# README.md ("Developer tools") and tools/mutate.sh --help.
#   tools/mutate.sh [options] FILE...
set -euo pipefail
exec python3 "$(dirname "$0")/mutate/mutate.py" "$@"
