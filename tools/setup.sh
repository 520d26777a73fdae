#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking,
# fuzzing and packaging this project needs (the Debian package takes its
# dependencies from dpkg-shlibdeps, of dpkg-dev, which needs file; the
# FlatBuffers 1.12 build's download, tools/flatbuffers112.sh, is verified by
# apt with gpgv against debian-archive-keyring's keys; help2man writes the
# tools' man pages from their --help at build time). Quiet
# and quick when everything is there; runs apt-get update only when
# something is missing. Works on a minimal Debian 12.
set -euo pipefail

packages=(
  ca-certificates
  cmake ninja-build make pkg-config
  g++ gcc
  clang-14 llvm-14 libclang-rt-14-dev
  libc++-14-dev libc++abi-14-dev googletest
  libgtest-dev libgmock-dev libbenchmark-dev
  libflatbuffers-dev flatbuffers-compiler
  android-liblog-dev android-libutils-dev android-libbase-dev android-libcutils-dev
  libfuse3-dev fuse3
  util-linux procps
  dpkg-dev file help2man
  valgrind
  clang-format-14 shellcheck
  nlohmann-json3-dev
  python3
  debian-archive-keyring gpgv
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
