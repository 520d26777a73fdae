#!/usr/bin/env bash
# The project's two entry points; both do all set-up first.
#
#   tools/dev.sh test    set-up, build, every test
#   tools/dev.sh main [ARG...]
#                        set-up, build, then run the main job; ARGs go to
#                        kova-sim (e.g. --transport socket, --json)
#   tools/dev.sh build   set-up and build only
#
# BUILD_DIR (default build/) and CMAKE_ARGS are honoured, so CI can reuse the
# same steps for sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."

command=${1:-}
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

tools/setup.sh

configure_and_build() {
  # shellcheck disable=SC2086
  cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

case "$command" in
  test)
    configure_and_build
    ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600
    ;;
  build)
    configure_and_build
    ;;
  main)
    configure_and_build
    tools/main.sh "$build_dir" "${@:2}"
    ;;
  *)
    echo "usage: $0 test|main|build" >&2
    exit 2
    ;;
esac
