// An IContextHubCallback that records every call, for tests that stand where
// the hub multiplexer will: it answers getName with the name it was given and
// getUuid with a fixed UUID, and returns OK from every method.
//
// A hook, if set, runs at the start of every method on the calling (binder)
// thread, after the call has been recorded and with no lock held; a test uses
// it to look at the world at that moment or to make the callback block.
//
// Ownership: create it with ndk::SharedRefBase::make<RecordingHubCallback>().
// Threads: every member is safe to call from any thread.
#pragma once

#include <aidl/android/hardware/contexthub/BnContextHubCallback.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace sim {

class RecordingHubCallback : public aidl::android::hardware::contexthub::BnContextHubCallback {
 public:
  using AsyncEventType = aidl::android::hardware::contexthub::AsyncEventType;
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;
  using MessageDeliveryStatus = aidl::android::hardware::contexthub::MessageDeliveryStatus;
  using NanSessionRequest = aidl::android::hardware::contexthub::NanSessionRequest;
  using NanoappInfo = aidl::android::hardware::contexthub::NanoappInfo;

  // One call as it arrived. Only the fields of its method are set.
  struct Event {
    std::string method;
    std::vector<NanoappInfo> nanoapps;              // handleNanoappInfo
    ContextHubMessage message;                      // handleContextHubMessage
    std::vector<std::string> permissions;           // handleContextHubMessage
    AsyncEventType asyncEvent = AsyncEventType(0);  // handleContextHubAsyncEvent
    int32_t transactionId = 0;                      // handleTransactionResult
    bool success = false;                           // handleTransactionResult
    NanSessionRequest nanSessionRequest;            // handleNanSessionRequest
    char16_t hostEndpointId = 0;                    // handleMessageDeliveryStatus
    MessageDeliveryStatus deliveryStatus;           // handleMessageDeliveryStatus
  };
  using Hook = std::function<void(const Event&)>;

  static constexpr std::array<uint8_t, 16> kUuid = {0x6b, 0x6f, 0x76, 0x61, 0x2d, 0x74, 0x65, 0x73,
                                                    0x74, 0x2d, 0x68, 0x75, 0x62, 0x2d, 0x63, 0x62};
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  explicit RecordingHubCallback(std::string name) : name_(std::move(name)) {}
  RecordingHubCallback(const RecordingHubCallback&) = delete;
  RecordingHubCallback& operator=(const RecordingHubCallback&) = delete;

  ndk::ScopedAStatus handleNanoappInfo(const std::vector<NanoappInfo>& appInfo) override;
  ndk::ScopedAStatus handleContextHubMessage(
      const ContextHubMessage& message, const std::vector<std::string>& msgContentPerms) override;
  ndk::ScopedAStatus handleContextHubAsyncEvent(AsyncEventType event) override;
  ndk::ScopedAStatus handleTransactionResult(int32_t transactionId, bool success) override;
  ndk::ScopedAStatus handleNanSessionRequest(const NanSessionRequest& request) override;
  ndk::ScopedAStatus handleMessageDeliveryStatus(char16_t hostEndpointId,
                                                 const MessageDeliveryStatus& status) override;
  ndk::ScopedAStatus getUuid(std::array<uint8_t, 16>* outUuid) override;
  ndk::ScopedAStatus getName(std::string* outName) override;

  void SetHook(Hook hook) EXCLUDES(mu_);
  std::vector<Event> Events() const EXCLUDES(mu_);
  std::vector<Event> EventsOf(const std::string& method) const EXCLUDES(mu_);
  size_t Count(const std::string& method) const EXCLUDES(mu_);
  // Waits until `count` calls of `method` have arrived; false on time-out.
  bool WaitForCount(const std::string& method, size_t count,
                    std::chrono::milliseconds timeout = kDefaultWait) const EXCLUDES(mu_);

 private:
  ndk::ScopedAStatus Handle(Event event) EXCLUDES(mu_);
  size_t CountLocked(const std::string& method) const REQUIRES(mu_);

  const std::string name_;
  mutable port::Mutex mu_;
  mutable port::CondVar changed_;
  std::vector<Event> events_ GUARDED_BY(mu_);
  Hook hook_ GUARDED_BY(mu_);
};

}  // namespace sim
}  // namespace kova
