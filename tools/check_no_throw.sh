#!/usr/bin/env bash
# Checks that a build of the library made without exceptions (KOVA_LIBCXX)
# throws and catches nothing of its own: none of its objects refers to the
# C++ runtime's throw, catch or unwinding personality. (Such a build refuses
# try, catch and throw at compile time; this checks what the compiler and the
# standard library's headers may still have emitted.)
#
#   tools/check_no_throw.sh BUILD/libkovananoappclients.so
set -euo pipefail

library=${1:?usage: $0 LIBRARY.so}
if [[ ! -f $library ]]; then
  echo "check_no_throw: no $library" >&2
  exit 2
fi
pattern=' (__cxa_throw|__cxa_allocate_exception|__cxa_begin_catch|__cxa_rethrow|__gxx_personality_v0)(@.*)?$'
if found=$(nm -D --undefined-only "$library" | grep -E "$pattern"); then
  echo "check_no_throw: $library throws:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check_no_throw: $library neither throws nor catches"
