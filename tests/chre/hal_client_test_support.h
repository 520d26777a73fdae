// Shared pieces of the HalClient tests: a clock that moves only when told, a
// HalClient built with it, a recorded background connection callback, and
// small builders (Gate and the thread counts are in tests/support/).
#pragma once

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/HostEndpointInfo.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>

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
#include "tests/support/gate.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"

namespace kova {
namespace test {

inline constexpr char kClientName[] = "TestClient";

// Elapsed realtime for the client under test. It moves only when told, and
// counts how often it is read: while a callback runs, only the watchdog reads
// it (once a poll), so the reads tell how many polls the watchdog has made.
class FakeClock {
 public:
  static constexpr int64_t kStartMs = 1000000;

  int64_t Read() {
    reads_.fetch_add(1);
    if (!jump_armed_.load()) return now_.load();
    std::lock_guard<std::mutex> lock(jump_mu_);
    if (reads_since_jump_ < 0) {
      // The read that the jump follows.
      reads_since_jump_ = 0;
      return now_.fetch_add(jump_ms_);
    }
    if (on_later_read_) on_later_read_(++reads_since_jump_);
    return now_.load();
  }
  void Advance(int64_t ms) { now_.fetch_add(ms); }
  int Reads() const { return reads_.load(); }

  // The next read returns the time as it is and moves the clock `ms` ahead;
  // every later read first calls `onLaterRead` with its number (1, 2, ...).
  void JumpAfterNextRead(int64_t ms, std::function<void(int)> onLaterRead = {}) {
    std::lock_guard<std::mutex> lock(jump_mu_);
    jump_ms_ = ms;
    reads_since_jump_ = -1;
    on_later_read_ = std::move(onLaterRead);
    jump_armed_ = true;
  }

 private:
  std::atomic<int64_t> now_{kStartMs};
  std::atomic<int> reads_{0};
  std::atomic<bool> jump_armed_{false};
  std::mutex jump_mu_;
  int64_t jump_ms_ = 0;
  int reads_since_jump_ = -1;
  std::function<void(int)> on_later_read_;
};

// The destructor's waits in tests: a bound that only a hang reaches.
inline constexpr int kTestDestructionWaitPeriods = 1000;

// Makes HalClients on a FakeClock, with the production watchdog timeout, a
// 1 ms poll interval and a chosen destruction wait (period and number of
// periods). (A peer, never instantiated: it only lends its access to the
// protected members.)
class HalClientTestPeer : public android::chre::HalClient {
 public:
  HalClientTestPeer() = delete;

  using HalClient::productionTiming;
  using HalClient::Timing;

  static std::unique_ptr<HalClient> Make(
      const std::shared_ptr<IContextHubCallback>& callback, int32_t contextHubId, FakeClock* clock,
      std::chrono::milliseconds destructionWaitPeriod = std::chrono::seconds(1),
      int destructionWaitPeriods = kTestDestructionWaitPeriods) {
    return createWithTiming(
        callback, contextHubId,
        Timing{[clock] { return clock->Read(); }, std::chrono::milliseconds(kWatchdogTimeoutMs),
               std::chrono::milliseconds(1), destructionWaitPeriod, destructionWaitPeriods});
  }
};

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

  std::unique_ptr<android::chre::HalClient> MakeClient(
      int32_t contextHubId = 0,
      std::chrono::milliseconds destructionWaitPeriod = std::chrono::seconds(1),
      int destructionWaitPeriods = kTestDestructionWaitPeriods) {
    return HalClientTestPeer::Make(user_, contextHubId, &clock_, destructionWaitPeriod,
                                   destructionWaitPeriods);
  }

  // Publishes the hub and connects client_ to it.
  void Connect(int32_t contextHubId = 0) {
    hub_->Publish();
    client_ = MakeClient(contextHubId);
    ASSERT_TRUE(client_->connect());
  }

  LogCapture logs_;
  FakeClock clock_;
  std::shared_ptr<sim::FakeContextHub> hub_;
  std::shared_ptr<sim::RecordingHubCallback> user_;
  std::unique_ptr<android::chre::HalClient> client_;
};

}  // namespace test
}  // namespace kova
