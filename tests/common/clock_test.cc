// kova::Clock: the real clock reads the process's clocks and its wait ends at
// a wake-up or at the deadline; the tests' FakeClock ends waits when the test
// moves its time to their deadline, and loses no wake-up on either side.
#include "common/clock.h"

#include <android-base/chrono_utils.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/thread.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tests/support/fake_clock.h"

namespace kova {
namespace test {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr auto kBound = seconds(20);

// One wait on a clock, on a thread of its own, and its waker.
class Waiter {
 public:
  // Waits `timeout` from the clock's now, or until Wake().
  Waiter(Clock* clock, nanoseconds timeout) : clock_(clock) {
    EXPECT_EQ(thread_.Start("kova_clock_w",
                            [this, timeout] {
                              port::MutexLock lock(&mu_);
                              const bool woken = clock_->WaitFor(
                                  &cv_, &mu_, timeout, [&]() REQUIRES(mu_) { return wake_; });
                              result_ = woken ? kWoken : kTimedOut;
                            }),
              0);
  }
  ~Waiter() {
    Wake();
    thread_.Join();
  }

  void Wake() {
    port::MutexLock lock(&mu_);
    wake_ = true;
    cv_.SignalAll();
  }
  bool Ended() const { return thread_.Finished(); }
  // How the wait ended, once it has (within the bound); kRunning if not.
  enum Result { kRunning, kWoken, kTimedOut };
  Result Await() {
    if (!thread_.WaitUntilFinished(std::chrono::steady_clock::now() + kBound)) return kRunning;
    port::MutexLock lock(&mu_);
    return result_;
  }

 private:
  Clock* const clock_;
  port::Mutex mu_;
  port::CondVar cv_;
  bool wake_ GUARDED_BY(mu_) = false;
  Result result_ GUARDED_BY(mu_) = kRunning;
  kova::Thread thread_;
};

TEST(RealClockTest, ReadsTheSteadyAndTheBootClock) {
  Clock* clock = Clock::Real();
  EXPECT_EQ(clock, Clock::Real());
  const auto steadyBefore = std::chrono::steady_clock::now();
  const auto bootBefore = android::base::boot_clock::now();
  const Clock::SteadyTime steady = clock->SteadyNow();
  const Clock::BootTime boot = clock->BootNow();
  EXPECT_LE(steadyBefore, steady);
  EXPECT_LE(steady, std::chrono::steady_clock::now());
  EXPECT_LE(bootBefore, boot);
  EXPECT_LE(boot, android::base::boot_clock::now());
}

TEST(RealClockTest, AWakeUpEndsTheWaitBeforeItsDeadline) {
  Waiter waiter(Clock::Real(), hours(1));
  waiter.Wake();
  EXPECT_EQ(waiter.Await(), Waiter::kWoken);
}

TEST(RealClockTest, TheDeadlineEndsAWaitThatNobodyWakes) {
  port::Mutex mu;
  port::CondVar cv;
  Clock* clock = Clock::Real();
  for (const nanoseconds timeout :
       {nanoseconds(-1), nanoseconds(0), nanoseconds(milliseconds(2))}) {
    SCOPED_TRACE(std::to_string(timeout.count()) + " ns");
    const Clock::SteadyTime deadline = clock->SteadyNow() + timeout;
    port::MutexLock lock(&mu);
    EXPECT_FALSE(clock->WaitUntil(&cv, &mu, deadline, [] { return false; }));
    EXPECT_GE(clock->SteadyNow(), deadline);
    // A condition that holds ends even a wait whose deadline has passed.
    EXPECT_TRUE(clock->WaitUntil(&cv, &mu, deadline, [] { return true; }));
  }
}

TEST(FakeClockTest, StartsAwayFromZeroAndMovesOnlyWhenTold) {
  FakeClock clock;
  const Clock::SteadyTime steady = clock.SteadyNow();
  const Clock::BootTime boot = clock.BootNow();
  EXPECT_EQ(steady.time_since_epoch(), FakeClock::kStart);
  EXPECT_EQ(boot.time_since_epoch(), FakeClock::kStart);
  clock.Advance(seconds(3));
  EXPECT_EQ(clock.SteadyNow() - steady, seconds(3));
  EXPECT_EQ(clock.BootNow() - boot, seconds(3));
  clock.Suspend(hours(2));  // the boot clock alone goes on
  EXPECT_EQ(clock.SteadyNow() - steady, seconds(3));
  EXPECT_EQ(clock.BootNow() - boot, hours(2) + seconds(3));
}

// A wait of 10 s and the steps by which the test moves the time: the wait
// ends at the step that reaches its deadline, not before.
struct AdvanceCase {
  const char* name;
  std::vector<nanoseconds> steps;
  size_t endingStep;  // index into steps
};

void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.name; }

class FakeClockAdvanceTest : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(FakeClockAdvanceTest, AWaitEndsWhenTheTimeReachesItsDeadline) {
  FakeClock clock;
  Waiter waiter(&clock, seconds(10));
  ASSERT_TRUE(clock.WaitForWaiting(1));
  const std::vector<nanoseconds>& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    clock.Advance(steps[i]);
    if (i == GetParam().endingStep) break;
    // Still registered: the advance did not end it. (A wake-up that had
    // been signalled would have taken it off the list under Advance's lock.)
    EXPECT_EQ(clock.Waiting(), 1u) << "after step " << i;
    EXPECT_FALSE(waiter.Ended()) << "after step " << i;
  }
  EXPECT_EQ(waiter.Await(), Waiter::kTimedOut);
  EXPECT_EQ(clock.Waits(), std::vector<nanoseconds>{seconds(10)});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FakeClockAdvanceTest,
    ::testing::Values(AdvanceCase{"OneStepToTheDeadline", {seconds(10)}, 0},
                      AdvanceCase{"OneStepPastIt", {hours(12)}, 0},
                      AdvanceCase{
                          "ShortOfItThenTo", {seconds(9), milliseconds(999), milliseconds(1)}, 2},
                      AdvanceCase{"NoTimeThenPast", {nanoseconds(0), seconds(11)}, 1}),
    [](const ::testing::TestParamInfo<AdvanceCase>& info) { return std::string(info.param.name); });

TEST(FakeClockTest, AWakeUpEndsTheWaitWithoutTime) {
  FakeClock clock;
  Waiter waiter(&clock, hours(12));
  ASSERT_TRUE(clock.WaitForWaiting(1));
  waiter.Wake();
  EXPECT_EQ(waiter.Await(), Waiter::kWoken);
  EXPECT_EQ(clock.SteadyNow().time_since_epoch(), FakeClock::kStart);
  EXPECT_EQ(clock.Waiting(), 0u);
}

TEST(FakeClockTest, ASuspendEndsNoWait) {
  FakeClock clock;
  Waiter waiter(&clock, seconds(1));
  ASSERT_TRUE(clock.WaitForWaiting(1));
  clock.Suspend(hours(24));
  clock.Advance(milliseconds(999));
  EXPECT_FALSE(waiter.Ended());
  clock.Advance(milliseconds(1));
  EXPECT_EQ(waiter.Await(), Waiter::kTimedOut);
}

TEST(FakeClockTest, AnAdvanceEndsOnlyTheWaitsItReaches) {
  FakeClock clock;
  Waiter shortWait(&clock, seconds(1));
  Waiter longWait(&clock, seconds(5));
  ASSERT_TRUE(clock.WaitForWaiting(2));
  EXPECT_TRUE(clock.WaitForWaitsOf(seconds(5), 1));
  EXPECT_EQ(clock.WaitingOf(seconds(1)), 1u);
  EXPECT_EQ(clock.WaitingOf(seconds(5)), 1u);
  clock.Advance(seconds(2));
  EXPECT_EQ(shortWait.Await(), Waiter::kTimedOut);
  EXPECT_EQ(clock.Waiting(), 1u);
  EXPECT_EQ(clock.WaitingOf(seconds(1)), 0u);
  EXPECT_FALSE(longWait.Ended());
  clock.Advance(seconds(3));
  EXPECT_EQ(longWait.Await(), Waiter::kTimedOut);
}

TEST(FakeClockTest, SkippedWaitsEndAtOnceWithoutMovingTheTime) {
  FakeClock clock;
  clock.SkipWaits(2);
  port::Mutex mu;
  port::CondVar cv;
  {
    port::MutexLock lock(&mu);
    // A deadline already passed needs no skip.
    EXPECT_FALSE(clock.WaitFor(&cv, &mu, seconds(0), [] { return false; }));
    EXPECT_FALSE(clock.WaitFor(&cv, &mu, hours(1), [] { return false; }));
    EXPECT_FALSE(clock.WaitFor(&cv, &mu, seconds(2), [] { return false; }));
    // A condition that holds needs no wait, skipped or not.
    EXPECT_TRUE(clock.WaitFor(&cv, &mu, seconds(3), [] { return true; }));
  }
  EXPECT_EQ(clock.SteadyNow().time_since_epoch(), FakeClock::kStart);
  EXPECT_EQ(clock.Waits(),
            (std::vector<nanoseconds>{seconds(0), hours(1), seconds(2), seconds(3)}));
  Waiter third(&clock, seconds(4));  // the skips are used up: this one waits
  ASSERT_TRUE(clock.WaitForWaiting(1));
  clock.Advance(seconds(4));
  EXPECT_EQ(third.Await(), Waiter::kTimedOut);
}

// The advance comes as soon as the wait has begun (before the waiter has
// registered, or between its registration and its sleep), then as soon as it
// has registered; then the waker and the advance come at once. Each round
// must end: a lost wake-up leaves a waiter blocked past the bound, and an
// advance that signals a waiter which has returned touches a condition
// variable that is gone (the sanitizer builds see it).
TEST(FakeClockTest, NoWakeUpIsLostAroundTheStartOrTheEndOfAWait) {
  FakeClock clock;
  constexpr int kRounds = 300;
  size_t waits = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto waiter = std::make_unique<Waiter>(&clock, milliseconds(1));
    ASSERT_TRUE(clock.WaitForWaits(++waits));
    clock.Advance(milliseconds(1));
    ASSERT_EQ(waiter->Await(), Waiter::kTimedOut);

    waiter = std::make_unique<Waiter>(&clock, milliseconds(1));
    ASSERT_TRUE(clock.WaitForWaiting(1));
    clock.Advance(milliseconds(1));
    ASSERT_EQ(waiter->Await(), Waiter::kTimedOut);
    ++waits;

    waiter = std::make_unique<Waiter>(&clock, milliseconds(1));
    ASSERT_TRUE(clock.WaitForWaits(++waits));
    kova::Thread advancer;
    ASSERT_EQ(advancer.Start("kova_clock_a", [&clock] { clock.Advance(milliseconds(1)); }), 0);
    waiter->Wake();
    ASSERT_NE(waiter->Await(), Waiter::kRunning);
    waiter.reset();
    advancer.Join();
  }
}

}  // namespace
}  // namespace test
}  // namespace kova
