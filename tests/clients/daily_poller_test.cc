// DailyPoller: a call at once and one per period, stopping while the thread
// waits or while its callback runs, and a thread that cannot be started.
// Periods come through the test constructor; the production period is 12
// hours.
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
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using kova::test::ThreadsNamed;
using std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(10);
constexpr char kPollerThread[] = "kova_poller";

// Records each call's start and end and lets a test wait for calls. The
// first call can be held until the test lets it go.
class CallLog {
 public:
  explicit CallLog(bool hold_first = false) : holding_(hold_first) {}

  void Call() EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    Span span{steady_clock::now(), {}, std::this_thread::get_id()};
    const bool first = spans_.empty();
    spans_.push_back(span);
    changed_.SignalAll();
    const auto deadline = steady_clock::now() + kWait;
    (void)changed_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return !first || !holding_; });
    spans_.back().end = steady_clock::now();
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

  constexpr auto kPeriod = std::chrono::milliseconds(5);
  CallLog calls;
  auto poller = std::make_unique<DailyPoller>([&calls] { calls.Call(); }, kPeriod);
  ASSERT_TRUE(calls.WaitForCalls(4));
  ASSERT_TRUE(DestroyWithin(poller));

  const std::vector<CallLog::Span> spans = calls.Spans();
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_NE(spans[i].thread, std::this_thread::get_id());
    EXPECT_EQ(spans[i].thread, spans[0].thread);
    // The period runs from the end of one call to the start of the next; the
    // wait never ends before its deadline.
    if (i > 0) {
      EXPECT_GE(spans[i].start - spans[i - 1].end, kPeriod) << i;
    }
  }
}

TEST(DailyPollerTest, StopWhileWaitingEndsTheThreadWithoutAnotherCall) {
  CallLog calls;
  auto poller = std::make_unique<DailyPoller>([&calls] { calls.Call(); }, std::chrono::hours(1));
  ASSERT_TRUE(calls.WaitForCalls(1));
  ASSERT_TRUE(DestroyWithin(poller));
  EXPECT_EQ(calls.Spans().size(), 1u);
}

TEST(DailyPollerTest, StopWhileTheCallbackRunsWaitsForItAndMakesNoFurtherCall) {
  // The stop arrives while the loop is not waiting: a loop that then waits
  // without testing stop_ first misses it and hangs for the hour.
  CallLog calls(/*hold_first=*/true);
  auto poller = std::make_unique<DailyPoller>([&calls] { calls.Call(); }, std::chrono::hours(1));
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
    CallLog calls;
    auto make = [&calls] {
      return std::make_unique<DailyPoller>([&calls] { calls.Call(); }, std::chrono::hours(1));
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
