// kova-sim's RunStopper: the time-out, SIGINT, SIGTERM and a stop request
// each reach its handler, on its own thread, with signals that every other
// thread keeps blocked; a signal that the parent left ignored stays ignored.
#include "tools/kova-sim/run_stopper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "port/mutex.h"

namespace kova {
namespace simdevice {
namespace {

using Cause = RunStopper::Stop::Cause;

class RunStopperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pthread_sigmask(SIG_SETMASK, nullptr, &saved_mask_);
    sigaction(SIGINT, nullptr, &saved_sigint_);
  }
  void TearDown() override {
    // Nothing may stay pending once the signals are unblocked again.
    sigset_t all;
    sigfillset(&all);
    const timespec now{};
    while (sigtimedwait(&all, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    sigaction(SIGINT, &saved_sigint_, nullptr);
  }

  RunStopper::Handler Recorder() {
    return [this](const RunStopper::Stop& stop) {
      port::MutexLock lock(&mu_);
      stops_.push_back(stop);
      changed_.SignalAll();
    };
  }
  // The stops so far, once there are `count` of them (or after 10 s).
  std::vector<RunStopper::Stop> WaitForStops(size_t count) {
    port::MutexLock lock(&mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    (void)changed_.WaitUntil(&mu_, deadline,
                             [&]() REQUIRES(mu_) { return stops_.size() >= count; });
    return stops_;
  }

  sigset_t saved_mask_{};
  struct sigaction saved_sigint_ {};
  port::Mutex mu_;
  port::CondVar changed_;
  std::vector<RunStopper::Stop> stops_ GUARDED_BY(mu_);
};

TEST_F(RunStopperTest, ADeadlineThatPassedStopsTheRunOnce) {
  RunStopper::BlockSignals();
  RunStopper stopper(RunStopper::Clock::now() - std::chrono::milliseconds(1), Recorder());
  // A signal after it, so that a second time-out would show before it.
  ASSERT_EQ(WaitForStops(1).size(), 1u);
  kill(getpid(), SIGTERM);
  const std::vector<RunStopper::Stop> stops = WaitForStops(2);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].cause, Cause::kTimeout);
  EXPECT_EQ(stops[1].cause, Cause::kSignal);
  EXPECT_EQ(stops[1].signal, SIGTERM);
}

TEST_F(RunStopperTest, SignalsReachTheHandler) {
  RunStopper::BlockSignals();
  RunStopper stopper(std::nullopt, Recorder());
  kill(getpid(), SIGINT);
  ASSERT_EQ(WaitForStops(1).size(), 1u);
  kill(getpid(), SIGTERM);
  const std::vector<RunStopper::Stop> stops = WaitForStops(2);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].cause, Cause::kSignal);
  EXPECT_EQ(stops[0].signal, SIGINT);
  EXPECT_EQ(stops[1].signal, SIGTERM);
  EXPECT_STREQ(RunStopper::SignalName(SIGINT), "SIGINT");
  EXPECT_STREQ(RunStopper::SignalName(SIGTERM), "SIGTERM");
}

// A request made before the stopper runs (an output that failed while the
// device started) waits for it; requests before the handler ran are one.
TEST_F(RunStopperTest, ARequestBeforeTheStopperIsKept) {
  RunStopper::BlockSignals();
  RunStopper::RequestStop();
  RunStopper::RequestStop();
  RunStopper stopper(std::nullopt, Recorder());
  ASSERT_EQ(WaitForStops(1).size(), 1u);
  kill(getpid(), SIGTERM);
  const std::vector<RunStopper::Stop> stops = WaitForStops(2);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].cause, Cause::kWriteFailure);
  EXPECT_EQ(stops[1].cause, Cause::kSignal);
}

TEST_F(RunStopperTest, ARequestFromAnotherThread) {
  RunStopper::BlockSignals();
  RunStopper stopper(std::nullopt, Recorder());
  std::thread([] { RunStopper::RequestStop(); }).join();
  const std::vector<RunStopper::Stop> stops = WaitForStops(1);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].cause, Cause::kWriteFailure);
}

// A background job of a shell ignores SIGINT: it stays ignored. SIGINT
// comes before SIGTERM when both are pending, so a SIGINT that was taken
// would show first.
TEST_F(RunStopperTest, AnIgnoredSignalStaysIgnored) {
  signal(SIGINT, SIG_IGN);
  RunStopper::BlockSignals();
  RunStopper stopper(std::nullopt, Recorder());
  kill(getpid(), SIGINT);
  kill(getpid(), SIGTERM);
  const std::vector<RunStopper::Stop> stops = WaitForStops(1);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].signal, SIGTERM);
}

// Threads started after BlockSignals() (the library's among them) keep the
// signals blocked, so that only the stopper takes them.
TEST_F(RunStopperTest, LaterThreadsKeepTheSignalsBlocked) {
  RunStopper::BlockSignals();
  sigset_t mask;
  std::thread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }).join();
  EXPECT_TRUE(sigismember(&mask, SIGINT));
  EXPECT_TRUE(sigismember(&mask, SIGTERM));
  EXPECT_TRUE(sigismember(&mask, SIGUSR1));
}

// Once the handler lets them, SIGINT and SIGTERM reach its thread (where
// their default action ends the process: a second Ctrl-C); other threads
// keep them blocked, and the stopper's own wake-up stays blocked.
TEST_F(RunStopperTest, TheHandlerCanLetSignalsThrough) {
  RunStopper::BlockSignals();
  sigset_t mask;
  sigemptyset(&mask);
  RunStopper::Handler recorder = Recorder();
  RunStopper stopper(RunStopper::Clock::now(), [&](const RunStopper::Stop& stop) {
    RunStopper::LetSignalsEndTheProcess();
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    recorder(stop);
  });
  ASSERT_EQ(WaitForStops(1).size(), 1u);
  EXPECT_FALSE(sigismember(&mask, SIGINT));
  EXPECT_FALSE(sigismember(&mask, SIGTERM));
  EXPECT_TRUE(sigismember(&mask, SIGUSR1));
  sigset_t own;
  pthread_sigmask(SIG_SETMASK, nullptr, &own);
  EXPECT_TRUE(sigismember(&own, SIGINT));
  EXPECT_TRUE(sigismember(&own, SIGTERM));
}

TEST_F(RunStopperTest, TheDestructorEndsTheThread) {
  RunStopper::BlockSignals();
  { RunStopper stopper(std::nullopt, Recorder()); }
  { RunStopper stopper(RunStopper::Clock::now() + std::chrono::hours(1), Recorder()); }
  EXPECT_TRUE(WaitForStops(0).empty());
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
