// main() of every test program: a private /dev/socket first (before any
// thread starts), then GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "sim/private_namespace.h"

int main(int argc, char** argv) {
  std::string error;
  if (!kova::sim::EnterPrivateDevSocket(&error) && !kova::sim::ReservedSocketsWritable()) {
    fprintf(stderr, "No private /dev/socket (%s): reserved-socket tests will be skipped\n",
            error.c_str());
  }
  // ThreadSanitizer starts a thread of its own at the first thread start; a
  // thread started here, before any test arms a fault at pthread_create,
  // keeps that start from taking a test's injected failure.
  std::thread([] {}).join();
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
