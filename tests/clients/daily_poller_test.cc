// DailyPoller: a call at once and one per period, stopping while the thread
// waits or while its callback runs, and a thread that cannot be started.
// Time is a FakeClock: the period stays at its production 12 hours, and the
// test moves the clock through it.
#include "clients/daily_poller.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "sim/faults/faults.h"
#include "tests/support/fake_clock.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using kova::test::FakeClock;
using kova::test::ThreadsNamed;
using std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(10);
constexpr char kPollerThread[] = "kova_poller";

// Records each call's start and end on `clock` and lets a test wait for
// calls. The first call can be held until the test lets it go; each call can
// be made to last `call_length` of the clock's time.
class CallLog {
 public:
  explicit CallLog(FakeClock* clock, bool hold_first = false,
                   std::chrono::nanoseconds call_length = {})
      : clock_(clock), call_length_(call_length), holding_(hold_first) {}

  void Call() EXCLUDES(mu_) {
    const steady_clock::time_point start = clock_->SteadyNow();
    clock_->Advance(call_length_);
    port::MutexLock lock(&mu_);
    Span span{start, {}, std::this_thread::get_id()};
    const bool first = spans_.empty();
    spans_.push_back(span);
    changed_.SignalAll();
    const auto deadline = steady_clock::now() + kWait;
    (void)changed_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return !first || !holding_; });
    spans_.back().end = clock_->SteadyNow();
  }

  bool WaitForCalls(size_t count) EXCLUDES(mu_) {
    const auto deadline = steady_clock::now() + kWait;
    port::MutexLock lock(&mu_);
    return changed_.WaitUntil(&mu_, deadline,
                              [&]() REQUIRES(mu_) { return spans_.size() >= count; });
  }

  void LetGo() EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    holding_ = false;
    changed_.SignalAll();
  }

  struct Span {
    steady_clock::time_point start;
    steady_clock::time_point end;
    std::thread::id thread;
  };
  std::vector<Span> Spans() EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    return spans_;
  }

 private:
  FakeClock* const clock_;
  const std::chrono::nanoseconds call_length_;
  port::Mutex mu_;
  port::CondVar changed_;
  bool holding_ GUARDED_BY(mu_);
  std::vector<Span> spans_ GUARDED_BY(mu_);
};

// Destroys `poller` on another thread; true when that ended within kWait.
bool DestroyWithin(std::unique_ptr<DailyPoller>& poller) {
  std::future<void> done = std::async(std::launch::async, [&poller] { poller.reset(); });
  return done.wait_for(kWait) == std::future_status::ready;
}

TEST(DailyPollerTest, CallsAtOnceThenOncePerPeriodOnItsOwnThread) {
  EXPECT_EQ(DailyPoller::kPeriod, std::chrono::hours(12));

  // Each call lasts an hour of the clock's time: the period runs from the
  // end of one call to the start of the next.
  constexpr auto kCallLength = std::chrono::hours(1);
  constexpr size_t kCalls = 4;
  FakeClock clock;
  CallLog calls(&clock, /*hold_first=*/false, kCallLength);
  auto poller = std::make_unique<DailyPoller>([&calls] { calls.Call(); }, &clock);
  for (size_t call = 1; call < kCalls; ++call) {
    ASSERT_TRUE(calls.WaitForCalls(call));
    ASSERT_TRUE(clock.WaitForWaits(call));
    // Short of the period by a nanosecond: no call yet, however the thread
    // is scheduled; the next call's start shows it (exactly one period after
    // the previous call's end).
    clock.Advance(DailyPoller::kPeriod - std::chrono::nanoseconds(1));
    clock.Advance(std::chrono::nanoseconds(1));
  }
  ASSERT_TRUE(calls.WaitForCalls(kCalls));
  ASSERT_TRUE(DestroyWithin(poller));

  const std::vector<CallLog::Span> spans = calls.Spans();
  ASSERT_EQ(spans.size(), kCalls);
  EXPECT_EQ(spans[0].start, FakeClock::SteadyTime(FakeClock::kStart));
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_NE(spans[i].thread, std::this_thread::get_id());
    EXPECT_EQ(spans[i].thread, spans[0].thread);
    EXPECT_EQ(spans[i].end - spans[i].start, kCallLength) << i;
    if (i > 0) {
      EXPECT_EQ(spans[i].start - spans[i - 1].end, DailyPoller::kPeriod) << i;
    }
  }
  EXPECT_EQ(clock.Waits(), std::vector<std::chrono::nanoseconds>(kCalls, DailyPoller::kPeriod));
}

TEST(DailyPollerTest, StopWhileWaitingEndsTheThreadWithoutAnotherCall) {
  FakeClock clock;
  CallLog calls(&clock);
  auto poller = std::make_unique<DailyPoller>([&calls] { calls.Call(); }, &clock);
  ASSERT_TRUE(calls.WaitForCalls(1));
  ASSERT_TRUE(clock.WaitForWaiting(1));
  ASSERT_TRUE(DestroyWithin(poller));
  EXPECT_EQ(calls.Spans().size(), 1u);
}

TEST(DailyPollerTest, StopWhileTheCallbackRunsWaitsForItAndMakesNoFurtherCall) {
  // The stop arrives while the loop is not waiting: a loop that then waits
  // without testing stop_ first misses it and hangs: the clock never
  // reaches the period's end.
  FakeClock clock;
  CallLog calls(&clock, /*hold_first=*/true);
  auto poller = std::make_unique<DailyPoller>([&calls] { calls.Call(); }, &clock);
  ASSERT_TRUE(calls.WaitForCalls(1));

  std::future<void> destroyed = std::async(std::launch::async, [&poller] { poller.reset(); });
  EXPECT_NE(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the destructor returned while the callback still ran";
  calls.LetGo();
  ASSERT_EQ(destroyed.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(calls.Spans().size(), 1u);
}

// A thread that cannot be started (pthread_create fails on the constructing
// thread): construction does not throw, the poller says why, never calls, and
// goes as any other; once the fault clears, the next poller runs.
TEST(DailyPollerTest, AThreadThatCannotStartIsReportedInsteadOfThrown) {
  ASSERT_TRUE(kova::faults::Interposing());
  for (int error : {EAGAIN, EPERM}) {
    SCOPED_TRACE(error);
    FakeClock clock;
    CallLog calls(&clock);
    auto make = [&calls, &clock] {
      return std::make_unique<DailyPoller>([&calls] { calls.Call(); }, &clock);
    };
    std::unique_ptr<DailyPoller> poller;
    {
      kova::faults::Fault fault;
      fault.error = error;
      fault.thread = kova::faults::ThisThread();
      const kova::faults::ScopedFault failing(kova::faults::Call::kPthreadCreate, fault);
      EXPECT_NO_THROW(poller = make());
      EXPECT_EQ(kova::faults::Injected(kova::faults::Call::kPthreadCreate), 1u);
    }
    ASSERT_NE(poller, nullptr);
    EXPECT_FALSE(poller->Started());
    EXPECT_EQ(poller->StartError(), std::error_code(error, std::generic_category()));
    EXPECT_EQ(ThreadsNamed(kPollerThread), 0);
    ASSERT_TRUE(DestroyWithin(poller));
    EXPECT_TRUE(calls.Spans().empty());

    poller = make();
    EXPECT_TRUE(poller->Started());
    EXPECT_FALSE(poller->StartError());
    ASSERT_TRUE(calls.WaitForCalls(1));
    EXPECT_EQ(ThreadsNamed(kPollerThread), 1);
    ASSERT_TRUE(DestroyWithin(poller));
    EXPECT_TRUE(kova::test::WaitUntil([] { return ThreadsNamed(kPollerThread) == 0; }));
  }
}

}  // namespace
