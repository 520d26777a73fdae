#!/usr/bin/env bash
# CI's FlatBuffers 1.12 stage, which also runs by hand: fetches 1.12 into its
# default prefix (tools/flatbuffers112.sh), builds with clang under UBSan (a
# null pointer given to memcpy is only seen there) in BUILD_DIR, checks that
# nothing was compiled against the system's FlatBuffers headers, and runs the
# tests that reach the codec and the clients:
#   - the codec's (tests/chre/protocol/) and the feature clients'
#     (tests/clients/), every one;
#   - the socket path, where every message goes through the codec: the
#     framework's socket tests (the feature clients' socket endpoints, the
#     socket path, staying on a path, its faults, back pressure) and the fake
#     CHRE daemon that speaks the codec to them;
#   - the replay of the host message fuzzer's seeds.
# Only their programs are built (each test is labelled with its program).
#
#   tools/flatbuffers112_test.sh [BUILD_DIR]    (default build-fb112)
#
# JOBS (default: every CPU) sets the parallel jobs, as for tools/dev.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fb112}
jobs=${JOBS:-$(nproc)}
prefix=${XDG_CACHE_HOME:-$HOME/.cache}/kova/flatbuffers-1.12

tools/setup.sh
tools/flatbuffers112.sh "$prefix"

programs=(host_message_fuzzer)
for source in tests/chre/protocol/*_test.cc tests/clients/*_test.cc \
  tests/framework/{client_socket_endpoint,nanoapp_client_socket,nanoapp_client_path}_test.cc \
  tests/framework/{nanoapp_client_fault,back_pressure}_test.cc tests/sim/fake_chre_daemon_test.cc; do
  [[ -f $source ]] || { echo "flatbuffers112_test: $source is gone" >&2; exit 1; }
  programs+=("$(basename "$source" .cc)")
done

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKOVA_BENCH=OFF -DKOVA_FUZZ=OFF -DKOVA_SANITIZE=undefined -DKOVA_FLATBUFFERS_ROOT="$prefix" \
  >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "${programs[@]}"

# The headers that each object was compiled with, as the compiler found them.
if ninja -C "$build_dir" -t deps | awk '/^[^ \t]/ { object = $1 }
    /^[ \t]+\/usr\/include\/flatbuffers\// { print object, $1; found = 1 }
    END { exit !found }'; then
  echo "flatbuffers112_test: compiled against the system's FlatBuffers headers (above)" >&2
  exit 1
fi

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
labels=$(IFS='|' && echo "${programs[*]}")
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600 --no-tests=error \
  -L "^($labels)\$"
