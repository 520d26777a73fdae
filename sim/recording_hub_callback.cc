#include "sim/recording_hub_callback.h"

#include <algorithm>
#include <utility>

namespace kova {
namespace sim {

ndk::ScopedAStatus RecordingHubCallback::Handle(Event event) {
  Hook hook;
  {
    port::MutexLock lock(&mu_);
    events_.push_back(event);
    changed_.SignalAll();
    // The hook is copied so it can run after the lock is released. It may then call SetHook or
    // Events itself, and one that blocks does not stop other threads from seeing this event.
    hook = hook_;
  }
  if (hook) hook(event);
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus RecordingHubCallback::handleNanoappInfo(
    const std::vector<NanoappInfo>& appInfo) {
  Event event;
  event.method = "handleNanoappInfo";
  event.nanoapps = appInfo;
  return Handle(std::move(event));
}

ndk::ScopedAStatus RecordingHubCallback::handleContextHubMessage(
    const ContextHubMessage& message, const std::vector<std::string>& msgContentPerms) {
  Event event;
  event.method = "handleContextHubMessage";
  event.message = message;
  event.permissions = msgContentPerms;
  return Handle(std::move(event));
}

ndk::ScopedAStatus RecordingHubCallback::handleContextHubAsyncEvent(AsyncEventType asyncEvent) {
  Event event;
  event.method = "handleContextHubAsyncEvent";
  event.asyncEvent = asyncEvent;
  return Handle(std::move(event));
}

ndk::ScopedAStatus RecordingHubCallback::handleTransactionResult(int32_t transactionId,
                                                                 bool success) {
  Event event;
  event.method = "handleTransactionResult";
  event.transactionId = transactionId;
  event.success = success;
  return Handle(std::move(event));
}

ndk::ScopedAStatus RecordingHubCallback::handleNanSessionRequest(const NanSessionRequest& request) {
  Event event;
  event.method = "handleNanSessionRequest";
  event.nanSessionRequest = request;
  return Handle(std::move(event));
}

ndk::ScopedAStatus RecordingHubCallback::handleMessageDeliveryStatus(
    char16_t hostEndpointId, const MessageDeliveryStatus& status) {
  Event event;
  event.method = "handleMessageDeliveryStatus";
  event.hostEndpointId = hostEndpointId;
  event.deliveryStatus = status;
  return Handle(std::move(event));
}

// The answer is written before Handle runs the hook, so a blocking hook delays the reply but does
// not change it.
ndk::ScopedAStatus RecordingHubCallback::getUuid(std::array<uint8_t, 16>* outUuid) {
  *outUuid = kUuid;
  Event event;
  event.method = "getUuid";
  return Handle(std::move(event));
}

ndk::ScopedAStatus RecordingHubCallback::getName(std::string* outName) {
  *outName = name_;
  Event event;
  event.method = "getName";
  return Handle(std::move(event));
}

void RecordingHubCallback::SetHook(Hook hook) {
  port::MutexLock lock(&mu_);
  hook_ = std::move(hook);
}

std::vector<RecordingHubCallback::Event> RecordingHubCallback::Events() const {
  port::MutexLock lock(&mu_);
  return events_;
}

std::vector<RecordingHubCallback::Event> RecordingHubCallback::EventsOf(
    const std::string& method) const {
  std::vector<Event> result;
  port::MutexLock lock(&mu_);
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(result),
               [&method](const Event& event) { return event.method == method; });
  return result;
}

size_t RecordingHubCallback::CountLocked(const std::string& method) const {
  return std::count_if(events_.begin(), events_.end(),
                       [&method](const Event& event) { return event.method == method; });
}

size_t RecordingHubCallback::Count(const std::string& method) const {
  port::MutexLock lock(&mu_);
  return CountLocked(method);
}

bool RecordingHubCallback::WaitForCount(const std::string& method, size_t count,
                                        std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline,
                            [&]() REQUIRES(mu_) { return CountLocked(method) >= count; });
}

}  // namespace sim
}  // namespace kova
