// HalClient's watchdog: a HAL callback seen running for the timeout ends the
// process; shorter ones, and a new callback after a long one, do not.
//
// Time is a FakeClock: the watchdog's timeout stays at its production value
// and the test moves the clock past it. No LogCapture here, so that the fatal
// message reaches stderr for the death test.
#include <gtest/gtest.h>
#include <utils/SystemClock.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "tests/chre/hal_client_test_support.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::NanoappInfo;
using android::chre::HalClient;

TEST(HalClientProductionTimingTest, WatchdogAndDestructionUseTheirProductionValues) {
  const HalClientTestPeer::Timing timing = HalClientTestPeer::productionTiming();
  EXPECT_EQ(timing.watchdogPollInterval, std::chrono::milliseconds(500));
  EXPECT_EQ(timing.watchdogTimeout, std::chrono::milliseconds(4000));
  EXPECT_EQ(HalClient::kWatchdogTimeoutMs, 4000);
  EXPECT_EQ(timing.destructionWaitPeriod, std::chrono::seconds(1));
  EXPECT_EQ(timing.destructionWaitPeriods, 5);
  // The clock is elapsed realtime.
  const int64_t before = android::elapsedRealtime();
  const int64_t read = timing.elapsedRealtimeMs();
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
  }

  void TearDown() override {
    client_.reset();
    hub_->JoinDeliveries();
    binder_standin::ResetServiceManager();
  }

  // Waits until the watchdog has looked at the running callback three more
  // times (while a callback runs, only the watchdog reads the clock).
  bool WaitForWatchdogPolls() {
    const int before = clock_.Reads();
    return WaitUntil([&] { return clock_.Reads() >= before + 3; });
  }

  FakeClock clock_;
  std::shared_ptr<sim::FakeContextHub> hub_;
  std::shared_ptr<sim::RecordingHubCallback> user_;
  std::unique_ptr<android::chre::HalClient> client_;
};

TEST_F(HalClientWatchdogTest, CallbacksShorterThanTheTimeoutDoNotFireIt) {
  Gate messageGate;
  Gate nanoappGate;
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method == "handleContextHubMessage") messageGate.Enter();
    if (event.method == "handleNanoappInfo") nanoappGate.Enter();
  });

  auto message = hub_->DeliverMessage(Message(1));
  ASSERT_TRUE(messageGate.WaitEntered(1));
  clock_.Advance(3999);
  ASSERT_TRUE(WaitForWatchdogPolls());
  messageGate.Open();
  ASSERT_TRUE(Finished(message));
  EXPECT_TRUE(message.get());

  // The next callback starts the count anew: the 7998 ms since the first one
  // began do not count against it.
  auto nanoapps = hub_->DeliverNanoappInfo({NanoappInfo()});
  ASSERT_TRUE(nanoappGate.WaitEntered(1));
  clock_.Advance(3999);
  ASSERT_TRUE(WaitForWatchdogPolls());
  nanoappGate.Open();
  ASSERT_TRUE(Finished(nanoapps));
  EXPECT_TRUE(nanoapps.get());

  // Nothing runs now, so even a long time later nothing fires.
  clock_.Advance(100000);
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
        auto message = hub_->DeliverMessage(Message(1));
        if (gate.WaitEntered(1)) {
          clock_.Advance(android::chre::HalClient::kWatchdogTimeoutMs);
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
// the watchdog's own tag.
TEST_F(HalClientWatchdogDeathTest, OnlyTheSecondPollOfACallbackFiresIt) {
  Gate gate;
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method == "handleContextHubMessage") gate.Enter();
  });
  EXPECT_DEATH(
      {
        // The callback's start is the next read; while it runs, every later
        // read is a watchdog poll.
        clock_.JumpAfterNextRead(HalClient::kWatchdogTimeoutMs, [](int poll) {
          fprintf(stderr, "watchdog poll %d\n", poll);
          fflush(stderr);
        });
        auto message = hub_->DeliverMessage(Message(1));
        if (gate.WaitEntered(1)) message.wait_for(std::chrono::seconds(30));
        gate.Open();
      },
      "watchdog poll 2\n"
      "TestClient's callback handleContextHubMessage\\(\\) has been running for over 4000ms[^\n]*\n"
      "CHRE\\.HAL\\.CLIENT F [^\n]*TestClient's callback handleContextHubMessage");
}

}  // namespace
}  // namespace test
}  // namespace kova
