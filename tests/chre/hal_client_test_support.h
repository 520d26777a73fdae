// Shared pieces of the HalClient tests: a HalClient built on a FakeClock,
// the passing of the destructor's periods, a recorded background connection callback, and
// small builders (Gate and the thread counts are in tests/support/).
#pragma once

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/HostEndpointInfo.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binder_standin/service_control.h"
#include "chre/hal_client.h"
#include "sim/fake_context_hub.h"
#include "sim/recording_hub_callback.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gate.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"

namespace kova {
namespace test {

inline constexpr char kClientName[] = "TestClient";

// Makes HalClients on a FakeClock (which must outlive them): the watchdog's
// record reads its boot clock, and the watchdog's polls and the destructor's
// periods are waits on it, all of production length. (A peer, never
// instantiated: it only lends its access to the protected members.)
class HalClientTestPeer : public android::chre::HalClient {
 public:
  HalClientTestPeer() = delete;

  static std::unique_ptr<HalClient> Make(const std::shared_ptr<IContextHubCallback>& callback,
                                         int32_t contextHubId, FakeClock* clock) {
    return createWithClock(callback, contextHubId, clock);
  }
};

// The watchdog's sleep between two polls, and the polls that `clock` has
// seen (each poll that does not fire is followed by a sleep).
inline constexpr std::chrono::milliseconds kWatchdogPollInterval{
    android::chre::HalClient::kWatchdogPollIntervalMs};
inline size_t WatchdogPolls(const FakeClock& clock) {
  const std::vector<std::chrono::nanoseconds> waits = clock.Waits();
  return static_cast<size_t>(std::count(waits.begin(), waits.end(), kWatchdogPollInterval));
}

// The length of each of the destructor's waits.
inline constexpr std::chrono::seconds kDestructionWaitPeriod{1};

// Lets `count` of the destructor's periods pass on `clock`, one at a time
// once the destructor has begun each wait (`begun` periods have begun
// before). False when a wait did not begin within the bound.
inline bool PassDestructionPeriods(FakeClock* clock, size_t count, size_t begun = 0) {
  for (size_t period = 1; period <= count; ++period) {
    if (!clock->WaitForWaitsOf(kDestructionWaitPeriod, begun + period)) return false;
    clock->Advance(kDestructionWaitPeriod);
  }
  return true;
}

// A BackgroundConnectionCallback that records each answer and its thread;
// with a gate, it holds the answering thread until the gate opens.
class RecordedConnectionCallback : public android::chre::HalClient::BackgroundConnectionCallback {
 public:
  struct Answer {
    bool connected;
    std::thread::id thread;
  };

  explicit RecordedConnectionCallback(Gate* gate = nullptr) : gate_(gate) {}

  void onInitialization(bool isConnected) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      answers_.push_back({isConnected, std::this_thread::get_id()});
      changed_.notify_all();
    }
    if (gate_ != nullptr) gate_->Enter();
  }

  std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }
  bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
  }

 private:
  Gate* const gate_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

inline aidl::android::hardware::contexthub::HostEndpointInfo Endpoint(
    char16_t id, std::optional<std::string> packageName = std::nullopt) {
  aidl::android::hardware::contexthub::HostEndpointInfo info;
  info.hostEndpointId = id;
  info.type = aidl::android::hardware::contexthub::HostEndpointInfo::Type::NATIVE;
  info.packageName = std::move(packageName);
  return info;
}

inline aidl::android::hardware::contexthub::ContextHubMessage Message(char16_t hostEndPoint,
                                                                      int32_t type = 1) {
  aidl::android::hardware::contexthub::ContextHubMessage message;
  message.nanoappId = 0x5A656E7472001010;
  message.hostEndPoint = hostEndPoint;
  message.messageType = type;
  message.messageBody = {1, 2, 3};
  return message;
}

// Waits for a delivery (or any shared future) with a bound; false on time-out.
template <class T>
bool Finished(const std::shared_future<T>& future,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return future.wait_for(timeout) == std::future_status::ready;
}

// A fresh service manager, a fake hub (not yet published), a recording user
// callback and the log capture for each test.
class HalClientTest : public ::testing::Test {
 protected:
  using Method = sim::FakeContextHub::Method;

  void SetUp() override {
    binder_standin::ResetServiceManager();
    hub_ = ndk::SharedRefBase::make<sim::FakeContextHub>();
    user_ = ndk::SharedRefBase::make<sim::RecordingHubCallback>(kClientName);
  }

  void TearDown() override {
    // Ends a connection that still waits for the service, so that the
    // client's destructor can finish.
    binder_standin::CancelServiceWaits();
    client_.reset();
    hub_->JoinDeliveries();
    binder_standin::ResetServiceManager();
    EXPECT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  }

  std::unique_ptr<android::chre::HalClient> MakeClient(int32_t contextHubId = 0) {
    return HalClientTestPeer::Make(user_, contextHubId, &clock_);
  }

  // Publishes the hub and connects client_ to it.
  void Connect(int32_t contextHubId = 0) {
    hub_->Publish();
    client_ = MakeClient(contextHubId);
    ASSERT_TRUE(client_->connect());
  }

  LogCapture logs_;
  FakeClock clock_;  // outlives the client
  std::shared_ptr<sim::FakeContextHub> hub_;
  std::shared_ptr<sim::RecordingHubCallback> user_;
  std::unique_ptr<android::chre::HalClient> client_;
};

}  // namespace test
}  // namespace kova
