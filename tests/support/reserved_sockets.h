// Skips a test that needs reserved-namespace sockets when the machine gives
// none (see test_main.cc).
#pragma once

#include <gtest/gtest.h>

#include "sim/private_namespace.h"

#define KOVA_REQUIRE_RESERVED_SOCKETS()                                   \
  do {                                                                    \
    if (!::kova::sim::ReservedSocketsWritable()) {                        \
      GTEST_SKIP() << "no writable /dev/socket on this machine";          \
    }                                                                     \
  } while (0)
