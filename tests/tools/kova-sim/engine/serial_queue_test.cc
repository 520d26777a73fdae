// The queue that orders the simulated transports' deliveries can wait until
// every task posted to it has run.
#include "tools/kova-sim/engine/serial_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace kova {
namespace sim {
namespace {

TEST(SerialQueueTest, IsIdleOnceEveryPostedTaskHasRun) {
  SerialQueue queue;
  EXPECT_TRUE(queue.WaitIdle(std::chrono::milliseconds(0)));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int ran = 0;
  ASSERT_TRUE(queue.Post([&] { released.wait(); }));
  ASSERT_TRUE(queue.Post([&] { ++ran; }));
  EXPECT_FALSE(queue.WaitIdle(std::chrono::milliseconds(0)));
  release.set_value();
  EXPECT_TRUE(queue.WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace sim
}  // namespace kova
