// Simulated time in the fault-injection layer: that the shifted clocks move
// together and only they, that an advance ends each kind of timed wait at
// its simulated deadline and not before, that untimed waits stay as they
// are, and that without SimulateTime() nothing changes.
//
// Simulated time, once on, stays on for the process, and its clocks never
// run back: ctest runs each case in a process of its own, and the case of
// the default comes first for a run of the whole program.
#include "sim/faults/simulated_time.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/faults/faults.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// The kernel's own reading, past the layer's clock_gettime.
nanoseconds KernelClock(clockid_t clock) {
  timespec ts{};
  syscall(SYS_clock_gettime, clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

nanoseconds LayerClock(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

// Whether `clock`, read through the layer between two kernel readings, is
// the kernel's plus `offset`.
::testing::AssertionResult ReadsKernelPlus(clockid_t clock, nanoseconds offset) {
  const nanoseconds before = KernelClock(clock);
  const nanoseconds read = LayerClock(clock);
  const nanoseconds after = KernelClock(clock);
  if (before + offset <= read && read <= after + offset) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "clock " << clock << " read " << read.count() << " ns, kernel " << before.count()
         << ".." << after.count() << " ns, offset " << offset.count() << " ns";
}

TEST(SimulatedTimeDefaultTest, ClocksAndWaitsAreRealUntilSwitchedOn) {
  ASSERT_TRUE(kova::faults::Interposing());
  ASSERT_FALSE(kova::faults::TimeSimulated());
  EXPECT_EQ(kova::faults::AdvanceTime(hours(24)), 0u);
  EXPECT_EQ(kova::faults::TimeAdvanced(), nanoseconds(0)) << "an advance moved real time";
  for (const clockid_t clock : {CLOCK_MONOTONIC, CLOCK_BOOTTIME}) {
    EXPECT_TRUE(ReadsKernelPlus(clock, nanoseconds(0)));
  }
  // A timed wait is the C library's own: the layer does not count it.
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  bool stop = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    waiting = true;
    cv.wait_for(lock, hours(1), [&] { return stop; });
  });
  ASSERT_TRUE(kova::test::WaitUntil([&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return waiting;
  }));
  EXPECT_EQ(kova::faults::BlockedTimedWaits(), 0u);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  cv.notify_one();
  waiter.join();
}

class SimulatedTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kova::faults::Interposing());
    kova::faults::SimulateTime();
    ASSERT_TRUE(kova::faults::TimeSimulated());
  }
};

TEST_F(SimulatedTimeTest, MonotonicAndBootClocksMoveTogetherAndRealTimeStays) {
  const nanoseconds start = kova::faults::TimeAdvanced();
  EXPECT_EQ(kova::faults::AdvanceTime(hours(24)), 0u);
  const nanoseconds offset = kova::faults::TimeAdvanced();
  EXPECT_EQ(offset - start, hours(24));
  for (const clockid_t clock : {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_BOOTTIME}) {
    EXPECT_TRUE(ReadsKernelPlus(clock, offset));
  }
  EXPECT_TRUE(ReadsKernelPlus(CLOCK_REALTIME, nanoseconds(0)));
  // steady_clock and the boot clock read through clock_gettime.
  const nanoseconds before = KernelClock(CLOCK_MONOTONIC);
  const nanoseconds steady = steady_clock::now().time_since_epoch();
  EXPECT_GE(steady, before + offset);
  {
    const kova::faults::ScopedRealTime real;
    EXPECT_TRUE(ReadsKernelPlus(CLOCK_MONOTONIC, nanoseconds(0)));
    EXPECT_TRUE(ReadsKernelPlus(CLOCK_BOOTTIME, nanoseconds(0)));
  }
  EXPECT_TRUE(ReadsKernelPlus(CLOCK_MONOTONIC, offset));
  kova::faults::SimulateTime(false);
  EXPECT_TRUE(kova::faults::TimeSimulated())
      << "switched off after an advance: the clocks would run back";
}

// One kind of timed wait, for `wait` of simulated time, on the thread that
// runs it. True when it ended by its deadline (and not otherwise).
struct TimedWaitCase {
  const char* name;
  std::function<bool(nanoseconds wait)> run;
};

bool ConditionWaitFor(nanoseconds wait) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  return !cv.wait_for(lock, wait, [] { return false; });
}

bool ConditionWaitUntil(nanoseconds wait) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  const auto deadline = steady_clock::now() + wait;
  while (cv.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  return steady_clock::now() >= deadline;
}

bool FutureWaitFor(nanoseconds wait) {
  std::promise<void> never;
  return never.get_future().wait_for(wait) == std::future_status::timeout;
}

bool SleepFor(nanoseconds wait) {
  std::this_thread::sleep_for(wait);
  return true;
}

bool AbsoluteBootSleep(nanoseconds wait) {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const nanoseconds deadline = std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec) + wait;
  const timespec until{static_cast<time_t>(deadline.count() / 1000000000),
                       static_cast<long>(deadline.count() % 1000000000)};
  return clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == 0;
}

bool PollFor(nanoseconds wait) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pollfd fd{fds[0], POLLIN, 0};
  const int ready =
      poll(&fd, 1,
           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
  close(fds[0]);
  close(fds[1]);
  return ready == 0 && fd.revents == 0;
}

bool PpollFor(nanoseconds wait) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pollfd fd{fds[0], POLLIN, 0};
  const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                         static_cast<long>(wait.count() % 1000000000)};
  sigset_t mask;
  sigemptyset(&mask);
  const int ready = ppoll(&fd, 1, &timeout, &mask);
  close(fds[0]);
  close(fds[1]);
  return ready == 0 && fd.revents == 0;
}

// epoll_wait, or epoll_pwait with an empty signal mask.
bool EpollFor(nanoseconds wait, bool masked) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const int epfd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  epoll_ctl(epfd, EPOLL_CTL_ADD, fds[0], &event);
  const int ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
  sigset_t mask;
  sigemptyset(&mask);
  const int ready =
      masked ? epoll_pwait(epfd, &event, 1, ms, &mask) : epoll_wait(epfd, &event, 1, ms);
  close(epfd);
  close(fds[0]);
  close(fds[1]);
  return ready == 0;
}

const TimedWaitCase kTimedWaits[] = {
    {"condition_variable::wait_for", ConditionWaitFor},
    {"condition_variable::wait_until", ConditionWaitUntil},
    {"future::wait_for", FutureWaitFor},
    {"this_thread::sleep_for", SleepFor},
    {"clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME)", AbsoluteBootSleep},
    {"poll", PollFor},
    {"ppoll", PpollFor},
    {"epoll_wait", [](nanoseconds wait) { return EpollFor(wait, false); }},
    {"epoll_pwait", [](nanoseconds wait) { return EpollFor(wait, true); }},
};

TEST_F(SimulatedTimeTest, AnAdvanceEndsEachTimedWaitAtItsSimulatedDeadline) {
  constexpr nanoseconds kWait = hours(10);
  for (const TimedWaitCase& wait : kTimedWaits) {
    SCOPED_TRACE(wait.name);
    ASSERT_EQ(kova::faults::BlockedTimedWaits(), 0u);
    // Shared with the waiter, which a failed case leaves behind, waiting.
    struct Waiter {
      std::atomic<bool> done{false};
      std::promise<std::pair<bool, nanoseconds>> ended;
    };
    const auto state = std::make_shared<Waiter>();
    std::future<std::pair<bool, nanoseconds>> result = state->ended.get_future();
    std::thread waiter([state, run = wait.run, kWait] {
      const steady_clock::time_point start = steady_clock::now();
      const bool timedOut = run(kWait);
      state->ended.set_value({timedOut, steady_clock::now() - start});
      state->done = true;
    });
    ASSERT_TRUE(kova::test::WaitUntil([] { return kova::faults::BlockedTimedWaits() == 1; }));
    // Short of the deadline: the wait computes it again and waits on.
    EXPECT_EQ(kova::faults::AdvanceTime(hours(9)), 0u) << "a waiter did not wake for the advance";
    EXPECT_TRUE(kova::test::WaitUntil([] { return kova::faults::BlockedTimedWaits() == 1; }));
    EXPECT_FALSE(state->done) << "ended 9 h into a wait of 10 h";
    // Past it: the wait ends, as it would have at its deadline.
    EXPECT_EQ(kova::faults::AdvanceTime(hours(2)), 0u);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      waiter.detach();
      ADD_FAILURE() << "the advance past its deadline did not end the wait";
      continue;
    }
    waiter.join();
    const auto [timedOut, elapsed] = result.get();
    EXPECT_TRUE(timedOut);
    EXPECT_GE(elapsed, kWait) << "the wait ended before its simulated deadline";
  }
}

// Advances from two threads at once: each waits for the waiters of the
// time before it only, not for those that another advance has woken since.
TEST_F(SimulatedTimeTest, ConcurrentAdvancesEachWaitForTheirOwnWaitersOnly) {
  constexpr int kAdvances = 200;
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) (void)cv.wait_for(lock, hours(100000));
  });
  ASSERT_TRUE(kova::test::WaitUntil([] { return kova::faults::BlockedTimedWaits() == 1; }));
  std::atomic<uint64_t> late{0};
  const auto advance = [&] {
    for (int i = 0; i < kAdvances; ++i) late += kova::faults::AdvanceTime(hours(1));
  };
  std::thread other(advance);
  advance();
  other.join();
  EXPECT_EQ(late, 0u) << "an advance waited in vain for a waiter of a later one";
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  cv.notify_one();
  waiter.join();
}

TEST_F(SimulatedTimeTest, UntimedWaitsAndReadyDescriptorsAreLeftAlone) {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  bool woke = false;
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = kova::test::ThreadId();
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return stop; });
    woke = true;
  });
  ASSERT_TRUE(
      kova::test::WaitUntil([&] { return tid != 0 && kova::test::InConditionWait(tid, false); }));
  EXPECT_EQ(kova::faults::BlockedTimedWaits(), 0u);
  EXPECT_EQ(kova::faults::AdvanceTime(hours(24)), 0u);
  EXPECT_TRUE(kova::test::InConditionWait(tid, false)) << "the advance woke an untimed wait";
  {
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(woke);
    stop = true;
  }
  cv.notify_one();
  waiter.join();

  // A descriptor that is ready is reported as the C library reports it,
  // and the layer's own descriptor never is.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  pollfd polled[2] = {{fds[1], 0, 0}, {fds[0], POLLIN, 0}};
  EXPECT_EQ(poll(polled, 2, 3600000), 1);
  EXPECT_EQ(polled[0].revents, 0);
  EXPECT_EQ(polled[1].revents, POLLIN);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
