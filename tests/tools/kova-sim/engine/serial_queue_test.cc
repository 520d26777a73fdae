// The queue that orders the simulated transports' deliveries can wait until
// every task posted to it has run.
#include "tools/kova-sim/engine/serial_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace kova {
namespace engine {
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

// A sender waits for the task it posted, not for those posted after it.
TEST(SerialQueueTest, WaitRanWaitsForTheTasksUpToANumberOnly) {
  SerialQueue queue;
  EXPECT_EQ(queue.posted(), 0u);
  EXPECT_TRUE(queue.WaitRan(0, std::chrono::milliseconds(0)));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(queue.Post([] {}));
  const uint64_t first = queue.posted();
  ASSERT_TRUE(queue.Post([&] { released.wait(); }));
  const uint64_t second = queue.posted();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_TRUE(queue.WaitRan(first, std::chrono::seconds(60)));
  // The second one is held: waiting for it times out.
  EXPECT_FALSE(queue.WaitRan(second, std::chrono::milliseconds(0)));
  release.set_value();
  EXPECT_TRUE(queue.WaitRan(second, std::chrono::seconds(60)));
  // A task that was never posted is never waited for in vain beyond the bound.
  EXPECT_FALSE(queue.WaitRan(second + 1, std::chrono::milliseconds(0)));
  queue.Stop();
  EXPECT_FALSE(queue.Post([] {}));
  EXPECT_EQ(queue.posted(), second);
}

}  // namespace
}  // namespace engine
}  // namespace kova
