#!/usr/bin/env bash
# Formats the project's C and C++ sources with clang-format (.clang-format),
# or checks that they are formatted and that the shell scripts pass
# ShellCheck.
#
#   tools/format.sh          rewrite every tracked source in place
#   tools/format.sh --check  list the sources that differ and the scripts'
#                            ShellCheck findings; exit 1 when there are any
#
# Generated code is not tracked, so it is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format-14}
mode=${1:-apply}

mapfile -t sources < <(git ls-files '*.cc' '*.h' '*.c')
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)

case "$mode" in
  apply)
    "$clang_format" -i "${sources[@]}"
    ;;
  --check)
    status=0
    for source in "${sources[@]}"; do
      if ! "$clang_format" "$source" | cmp -s - "$source"; then
        echo "format: $source differs from .clang-format (run tools/format.sh)"
        status=1
      fi
    done
    shellcheck "${scripts[@]}" || status=1
    exit "$status"
    ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac
