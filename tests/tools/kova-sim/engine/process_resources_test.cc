// What the simulated device reads of its own process, and when it judges the
// figures flat: threads and descriptors not grown, memory within its slack.
#include "tools/kova-sim/engine/process_resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova {
namespace engine {
namespace {

TEST(ProcessResourcesTest, CountsTheThreadsAndDescriptorsOfThisProcess) {
  // ThreadSanitizer starts a thread of its own with the process's second
  // one; that one comes and goes first.
  std::thread([] {}).join();
  const ProcessResources::Figures before = ProcessResources::Read();
  ASSERT_GT(before.threads, 0);
  ASSERT_GE(before.descriptors, 3);
  ASSERT_GT(before.rssKiB, 0);

  std::mutex mu;
  std::condition_variable cv;
  bool named = false;
  bool release = false;
  std::thread waiter([&] {
    pthread_setname_np(pthread_self(), "kova_test_wait");
    std::unique_lock<std::mutex> lock(mu);
    named = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return named; });
  }
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ProcessResources::Figures during = ProcessResources::Read();
  EXPECT_EQ(during.threads, before.threads + 1);
  EXPECT_EQ(during.threadNames.size(), static_cast<size_t>(during.threads));
  EXPECT_EQ(during.descriptors, before.descriptors + 1);
  std::string why;
  EXPECT_FALSE(ProcessResources::Flat(before, during, true, &why));
  EXPECT_EQ(why, "threads " + std::to_string(before.threads) + " -> " +
                     std::to_string(before.threads + 1) + " (new: kova_test_wait); descriptors " +
                     std::to_string(before.descriptors) + " -> " +
                     std::to_string(before.descriptors + 1));

  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  waiter.join();
  close(fd);
  const ProcessResources::Figures after = ProcessResources::Read();
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.descriptors, before.descriptors);
  // Fewer than at the mark (a thread that was ending then) is flat.
  EXPECT_TRUE(ProcessResources::Flat(during, after, false, &why)) << why;
}

TEST(ProcessResourcesTest, MemoryIsFlatWithinItsSlack) {
  ProcessResources::Figures warm;
  warm.threads = 8;
  warm.descriptors = 10;
  warm.rssKiB = 10000;
  warm.heapKiB = 1500;
  // 2048 KiB and 5% of 10000 KiB.
  const int64_t rss_allowed = 2548;
  const struct {
    int64_t rssGrowth;
    int64_t heapGrowth;
    bool judgeMemory;
    bool flat;
    const char* why;
  } cases[] = {
      {0, 0, true, true, ""},
      {-500, -100, true, true, ""},
      {rss_allowed, ProcessResources::kHeapSlackKiB, true, true, ""},
      {rss_allowed + 1, 0, true, false,
       "resident memory grew by 2549 KiB (at most 2548 KiB allowed)"},
      {0, ProcessResources::kHeapSlackKiB + 1, true, false,
       "heap in use grew by 257 KiB (at most 256 KiB allowed)"},
      {100000, 100000, false, true, ""},
  };
  for (const auto& c : cases) {
    ProcessResources::Figures now = warm;
    now.rssKiB += c.rssGrowth;
    now.heapKiB += c.heapGrowth;
    std::string why;
    EXPECT_EQ(ProcessResources::Flat(warm, now, c.judgeMemory, &why), c.flat) << c.rssGrowth;
    EXPECT_EQ(why, c.why);
  }
  // The device's own records are set apart: memory that they hold is not
  // growth, and memory that they gave back does not hide growth (the heap's
  // slack, the tighter, decides here).
  const struct {
    int64_t recordsBefore;
    int64_t recordsNow;
    int64_t growth;  // of both figures
    bool flat;
  } records[] = {
      {0, 50000, 50000, true},
      {0, 50000, 50000 + ProcessResources::kHeapSlackKiB + 1, false},
      {50000, 0, -50000 + ProcessResources::kHeapSlackKiB, true},
      {50000, 0, -50000 + ProcessResources::kHeapSlackKiB + 1, false},
  };
  for (const auto& c : records) {
    ProcessResources::Figures before = warm;
    before.rssKiB = 200000;
    before.heapKiB = 100000;
    before.recordsKiB = c.recordsBefore;
    ProcessResources::Figures now = before;
    now.recordsKiB = c.recordsNow;
    now.rssKiB += c.growth;
    now.heapKiB += c.growth;
    std::string why;
    EXPECT_EQ(ProcessResources::Flat(before, now, true, &why), c.flat)
        << c.recordsBefore << " -> " << c.recordsNow << ": " << why;
  }
  ProcessResources::Figures with_records = warm;
  with_records.recordsKiB = 120;
  EXPECT_EQ(ProcessResources::Text(with_records),
            "threads 8, descriptors 10, resident 9.8 MiB, heap in use 1500 KiB, of which "
            "kova-sim's records 120 KiB");
  // Without glibc's figures the heap is not judged.
  ProcessResources::Figures unknown = warm;
  unknown.heapKiB = -1;
  ProcessResources::Figures grown = unknown;
  grown.heapKiB = 100000;
  std::string why;
  EXPECT_TRUE(ProcessResources::Flat(unknown, grown, true, &why)) << why;
  // Unreadable figures are never flat.
  ProcessResources::Figures unreadable = warm;
  unreadable.threads = -1;
  EXPECT_FALSE(ProcessResources::Flat(warm, unreadable, false, &why));
  EXPECT_EQ(why, "/proc/self could not be read");
}

// The binder pool starts threads on demand when its threads are all busy
// and keeps them, up to its maximum: a soak on a loaded machine can end with
// one more pool thread than its warm-up had, and that is no leak.
TEST(ProcessResourcesTest, ThreadsThatTheBinderPoolAddedUpToItsMaximumAreFlat) {
  ProcessResources::Figures warm;
  warm.threadNames = {"binder:pool", "kova-sim", "kova:reporter"};
  warm.threads = 3;
  warm.descriptors = 10;
  warm.rssKiB = 10000;
  const auto with = [&](std::vector<std::string> names) {
    ProcessResources::Figures now = warm;
    now.threadNames = std::move(names);
    std::sort(now.threadNames.begin(), now.threadNames.end());
    now.threads = static_cast<int>(now.threadNames.size());
    return now;
  };
  std::string why;
  EXPECT_TRUE(ProcessResources::Flat(
      warm, with({"binder:pool", "binder:pool", "binder:pool", "kova-sim", "kova:reporter"}), false,
      &why))
      << why;
  // Another thread still counts, and is named.
  EXPECT_FALSE(ProcessResources::Flat(
      warm, with({"binder:pool", "binder:pool", "kova-sim", "kova:reporter", "kova:x"}), false,
      &why));
  EXPECT_EQ(why, "threads 3 -> 5 (new: kova:x)");
  // A pool past its maximum is growth.
  std::vector<std::string> names(ProcessResources::kBinderPoolMaxThreads + 1, "binder:pool");
  names.push_back("kova-sim");
  names.push_back("kova:reporter");
  EXPECT_FALSE(ProcessResources::Flat(warm, with(names), false, &why));
  EXPECT_EQ(why, "threads 3 -> 19 (new: binder:pool)");
}

}  // namespace
}  // namespace engine
}  // namespace kova
