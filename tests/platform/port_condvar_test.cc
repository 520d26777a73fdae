// port::CondVar's waits for a condition: the untimed form returns only once
// the condition holds, whatever notifications come before; the timed form
// returns whether the condition holds when it gives up at its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "port/mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// A value that a waiter waits on, and a count of the waiter's checks of its
// condition, so that the test knows when the waiter is waiting again.
class Waited {
 public:
  // Waits until the value reaches target; returns the value it saw then.
  int WaitForValue(int target) {
    port::MutexLock lock(&mu_);
    changed_.Wait(&mu_, [&]() REQUIRES(mu_) {
      ++checks_;
      checked_.SignalAll();
      return value_ >= target;
    });
    returned_ = true;
    return value_;
  }

  // Waits until the waiter has checked its condition more than count times.
  // The waiter checks with mu_ held and waits without letting it go, so once
  // this returns with mu_ held, the waiter waits for a notification.
  void WaitForChecksPast(int count) REQUIRES(mu_) {
    checked_.Wait(&mu_, [&]() REQUIRES(mu_) { return checks_ > count; });
  }

  // Notifies the waiter and waits until it has checked its condition again.
  void NotifyAndWaitForCheck(bool all) REQUIRES(mu_) {
    const int before = checks_;
    if (all) {
      changed_.SignalAll();
    } else {
      changed_.Signal();
    }
    WaitForChecksPast(before);
  }

  port::Mutex mu_;
  port::CondVar changed_;
  port::CondVar checked_;
  int value_ GUARDED_BY(mu_) = 0;
  int checks_ GUARDED_BY(mu_) = 0;
  bool returned_ GUARDED_BY(mu_) = false;
};

TEST(PortCondVarTest, WaitReturnsOnceTheConditionHolds) {
  Waited waited;
  int seen = 0;
  std::thread waiter([&] { seen = waited.WaitForValue(3); });
  {
    port::MutexLock lock(&waited.mu_);
    waited.WaitForChecksPast(0);
    // A notification with nothing changed, then changes that fall short.
    waited.NotifyAndWaitForCheck(true);
    EXPECT_FALSE(waited.returned_);
    waited.value_ = 1;
    waited.NotifyAndWaitForCheck(false);
    EXPECT_FALSE(waited.returned_);
    waited.value_ = 2;
    waited.NotifyAndWaitForCheck(true);
    EXPECT_FALSE(waited.returned_);
    waited.value_ = 3;
    waited.changed_.SignalAll();
  }
  waiter.join();
  EXPECT_EQ(seen, 3);
  port::MutexLock lock(&waited.mu_);
  EXPECT_TRUE(waited.returned_);
  EXPECT_GE(waited.checks_, 5);
}

TEST(PortCondVarTest, WaitDoesNotWaitWhenTheConditionAlreadyHolds) {
  port::Mutex mu;
  port::CondVar cv;
  int checks = 0;
  port::MutexLock lock(&mu);
  cv.Wait(&mu, [&] { return ++checks > 0; });
  EXPECT_EQ(checks, 1);
}

TEST(PortCondVarTest, WaitUntilReturnsFalseAtAPastDeadlineWhenTheConditionFails) {
  port::Mutex mu;
  port::CondVar cv;
  int checks = 0;
  port::MutexLock lock(&mu);
  EXPECT_FALSE(cv.WaitUntil(&mu, Clock::now() - std::chrono::seconds(1), [&] {
    ++checks;
    return false;
  }));
  // Once before the wait, once after it times out.
  EXPECT_EQ(checks, 2);
}

TEST(PortCondVarTest, WaitUntilReturnsTrueAtAPastDeadlineWhenTheConditionHolds) {
  port::Mutex mu;
  port::CondVar cv;
  int checks = 0;
  port::MutexLock lock(&mu);
  EXPECT_TRUE(cv.WaitUntil(&mu, Clock::now() - std::chrono::seconds(1), [&] {
    ++checks;
    return true;
  }));
  EXPECT_EQ(checks, 1);
}

TEST(PortCondVarTest, WaitUntilReturnsTheConditionAsItIsAtTheDeadline) {
  port::Mutex mu;
  port::CondVar cv;
  int checks = 0;
  port::MutexLock lock(&mu);
  // False before the wait, true when checked again after the deadline.
  EXPECT_TRUE(
      cv.WaitUntil(&mu, Clock::now() - std::chrono::seconds(1), [&] { return ++checks > 1; }));
  EXPECT_EQ(checks, 2);
}

TEST(PortCondVarTest, WaitUntilReturnsTrueOnceTheConditionHoldsBeforeTheDeadline) {
  Waited waited;
  bool result = false;
  std::thread waiter([&] {
    port::MutexLock lock(&waited.mu_);
    result = waited.changed_.WaitUntil(&waited.mu_, Clock::now() + std::chrono::hours(1),
                                       [&]() REQUIRES(waited.mu_) {
                                         ++waited.checks_;
                                         waited.checked_.SignalAll();
                                         return waited.value_ >= 2;
                                       });
    waited.returned_ = true;
  });
  {
    port::MutexLock lock(&waited.mu_);
    waited.WaitForChecksPast(0);
    waited.value_ = 1;
    waited.NotifyAndWaitForCheck(true);
    EXPECT_FALSE(waited.returned_);
    waited.value_ = 2;
    waited.changed_.SignalAll();
  }
  waiter.join();
  EXPECT_TRUE(result);
  port::MutexLock lock(&waited.mu_);
  EXPECT_GE(waited.checks_, 3);
}

}  // namespace
