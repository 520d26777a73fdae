// HalClient's watchdog: a HAL callback seen running for the timeout ends the
// process; shorter ones, and a new callback after a long one, do not.
//
// Time is a FakeClock: the watchdog's timeout and poll interval stay at their
// production values, and the test moves the clock through them; the polls
// are counted by the watchdog's sleeps on the clock. No LogCapture here, so that the fatal
// message reaches stderr for the death test.
#include <gtest/gtest.h>
#include <utils/SystemClock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "common/clock.h"
#include "tests/chre/hal_client_test_support.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::NanoappInfo;
using android::chre::HalClient;

TEST(HalClientProductionTimingTest, WatchdogAndDestructionUseTheirProductionValues) {
  EXPECT_EQ(HalClient::kWatchdogTimeoutMs, 4000);
  EXPECT_EQ(HalClient::kWatchdogPollIntervalMs, 500);
  EXPECT_EQ(HalClient::kDestructionWaitPeriods, 5);
  // The real clock's boot time is elapsed realtime.
  const int64_t before = android::elapsedRealtime();
  const int64_t read = std::chrono::duration_cast<std::chrono::milliseconds>(
                           kova::Clock::Real()->BootNow().time_since_epoch())
                           .count();
  const int64_t after = android::elapsedRealtime();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

class HalClientWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binder_standin::ResetServiceManager();
    hub_ = ndk::SharedRefBase::make<sim::FakeContextHub>();
    user_ = ndk::SharedRefBase::make<sim::RecordingHubCallback>(kClientName);
    hub_->Publish();
    client_ = HalClientTestPeer::Make(user_, 0, &clock_);
    ASSERT_TRUE(client_->connect());
    polls_ = WatchdogPolls(clock_);
  }

  void TearDown() override {
    client_.reset();
    hub_->JoinDeliveries();
    binder_standin::ResetServiceManager();
  }

  // Waits until the watchdog has made `count` polls since the test began
  // that did not fire (each is followed by its sleep on the clock).
  bool WaitForWatchdogPolls(size_t count) {
    return clock_.WaitForWaitsOf(kWatchdogPollInterval, polls_ + count);
  }
  // Delivers a message whose callback the next of `gates` holds, once it
  // is held.
  std::shared_future<bool> HoldMessage(Gate* gate) {
    auto message = hub_->DeliverMessage(Message(1));
    EXPECT_TRUE(gate->WaitEntered(1));
    return message;
  }

  FakeClock clock_;  // outlives the client
  size_t polls_ = 0;
  std::shared_ptr<sim::FakeContextHub> hub_;
  std::shared_ptr<sim::RecordingHubCallback> user_;
  std::unique_ptr<android::chre::HalClient> client_;
};

// Each callback is polled as it starts (the watchdog waits for one) or at the
// end of the watchdog's sleep, and twice below the timeout here.
TEST_F(HalClientWatchdogTest, CallbacksShorterThanTheTimeoutDoNotFireIt) {
  Gate messageGate;
  Gate nanoappGate;
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method == "handleContextHubMessage") messageGate.Enter();
    if (event.method == "handleNanoappInfo") nanoappGate.Enter();
  });

  auto message = HoldMessage(&messageGate);
  ASSERT_TRUE(WaitForWatchdogPolls(1));  // as it starts
  clock_.Advance(std::chrono::milliseconds(3999));
  ASSERT_TRUE(WaitForWatchdogPolls(2));  // seen again, 1 ms short of the timeout
  messageGate.Open();
  ASSERT_TRUE(Finished(message));
  EXPECT_TRUE(message.get());

  // The next callback starts the count anew: the 3999 ms since the first one
  // began do not count against it. It starts while the watchdog sleeps.
  auto nanoapps = hub_->DeliverNanoappInfo({NanoappInfo()});
  ASSERT_TRUE(nanoappGate.WaitEntered(1));
  clock_.Advance(kWatchdogPollInterval);
  ASSERT_TRUE(WaitForWatchdogPolls(3));
  clock_.Advance(std::chrono::milliseconds(3999) - kWatchdogPollInterval);
  ASSERT_TRUE(WaitForWatchdogPolls(4));  // seen again, 3999 ms after its start
  nanoappGate.Open();
  ASSERT_TRUE(Finished(nanoapps));
  EXPECT_TRUE(nanoapps.get());

  // Nothing runs now, so even a long time later nothing fires.
  clock_.Advance(std::chrono::seconds(100));
  ASSERT_TRUE(Finished(hub_->DeliverMessage(Message(1))));
}

using HalClientWatchdogDeathTest = HalClientWatchdogTest;

TEST_F(HalClientWatchdogDeathTest, ACallbackRunningForTheTimeoutEndsTheProcess) {
  Gate gate;
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method == "handleContextHubMessage") gate.Enter();
  });
  EXPECT_DEATH(
      {
        auto message = HoldMessage(&gate);
        if (WaitForWatchdogPolls(1)) {
          clock_.Advance(std::chrono::milliseconds(HalClient::kWatchdogTimeoutMs));
          // The watchdog ends the process at its next poll; this is a bound.
          message.wait_for(std::chrono::seconds(30));
        }
        gate.Open();
      },
      "TestClient's callback handleContextHubMessage\\(\\) has been running for over 4000ms and "
      "triggered watchdog\\. See backtrace of tid [0-9]+ for the root cause");
}

// A callback that has already run for the timeout when the watchdog first
// sees it fires at the next poll, which sees it again, and not before: the
// fatal message follows the marker of the second poll directly, and carries
// the watchdog's own tag. The callback starts while the watchdog sleeps
// after polling an earlier one, so that its first poll comes when the test
// moves the clock past the timeout.
TEST_F(HalClientWatchdogDeathTest, OnlyTheSecondPollOfACallbackFiresIt) {
  Gate earlierGate;
  Gate gate;
  std::atomic<int> messages{0};
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method != "handleContextHubMessage") return;
    (messages.fetch_add(1) == 0 ? earlierGate : gate).Enter();
  });
  EXPECT_DEATH(
      {
        auto earlier = HoldMessage(&earlierGate);
        const bool polled = WaitForWatchdogPolls(1);
        earlierGate.Open();
        if (polled && Finished(earlier)) {
          // A start of its own, which the watchdog does not take for the
          // earlier callback's.
          clock_.Advance(std::chrono::milliseconds(1));
          auto message = HoldMessage(&gate);
          clock_.Advance(std::chrono::milliseconds(HalClient::kWatchdogTimeoutMs));
          if (WaitForWatchdogPolls(2)) {
            fprintf(stderr, "watchdog poll 1\n");
            fprintf(stderr, "watchdog poll 2\n");
            fflush(stderr);
            clock_.Advance(kWatchdogPollInterval);
            message.wait_for(std::chrono::seconds(30));
          }
        }
        gate.Open();
      },
      "watchdog poll 2\n"
      "TestClient's callback handleContextHubMessage\\(\\) has been running for over 4000ms[^\n]*\n"
      "CHRE\\.HAL\\.CLIENT F [^\n]*TestClient's callback handleContextHubMessage");
}

}  // namespace
}  // namespace test
}  // namespace kova
