// Skips a test that needs reserved-namespace sockets (/dev/socket/NAME) when
// the process has none to give it (see test_main.cc, which tries to enter a
// private mount namespace before any thread starts):
//   - KOVA_REQUIRE_RESERVED_SOCKETS(): a writable /dev/socket, private or not,
//     for tests that use names of their own (sim::UniqueSocketName);
//   - KOVA_REQUIRE_PRIVATE_DEV_SOCKET(): the process's own /dev/socket, for
//     tests that use a fixed name such as "chre", which must never reach the
//     machine's.
// For a fixture's SetUp() or a test body; each returns from it when skipping.
#pragma once

#include <gtest/gtest.h>

#include "sim/private_namespace.h"

#define KOVA_REQUIRE_RESERVED_SOCKETS()                          \
  do {                                                           \
    if (!::kova::sim::ReservedSocketsWritable()) {               \
      GTEST_SKIP() << "no writable /dev/socket on this machine"; \
    }                                                            \
  } while (0)

#define KOVA_REQUIRE_PRIVATE_DEV_SOCKET()                             \
  do {                                                                \
    if (!::kova::sim::InPrivateDevSocket()) {                         \
      GTEST_SKIP() << "no private /dev/socket for the name \"chre\""; \
    }                                                                 \
  } while (0)
