/*
 * Forwards the HAL's callbacks to the user's callback while keeping the client alive for as long
 * as a call needs it. Every forwarding method opens a CallScope on its stack, returns OK if the
 * scope got no client, and otherwise passes on its arguments and the user's result. Scopes and
 * detachFromClient() meet in halClient and callsInFlight, both guarded by clientLock: a scope
 * raises the count, and the detach clears the pointer, then waits for zero.
 */
#include "chre/hal_client_callback.h"

#include <utility>

namespace android {
namespace chre {

class HalClient::HalClientCallback::CallScope {
 public:
  CallScope(HalClientCallback* owner, const char* functionName) : owner_(owner) {
    {
      // Reading the pointer and raising the count under one lock means a detach either finds this
      // call counted or leaves it without a client.
      port::MutexLock lock(&owner_->clientLock);
      client_ = owner_->halClient;
      if (client_ != nullptr) ++owner_->callsInFlight;
    }
    if (client_ != nullptr) client_->recordCallbackStart(functionName);
  }

  ~CallScope() {
    // Tests the copy taken at construction, not halClient: a detach may have cleared that
    // meanwhile, and this call's count must still be given back.
    if (client_ == nullptr) return;
    // Must come before the count drops, because the client may be destroyed once the detach sees
    // zero.
    client_->recordCallbackEnd();
    port::MutexLock lock(&owner_->clientLock);
    // With two calls running, the first to end takes the count from 2 to 1 and wakes nobody; the
    // second reaches 0 and lets a waiting detach return.
    if (--owner_->callsInFlight == 0) owner_->clientIdle.SignalAll();
  }

  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The client, or null when the callback has been detached.
  HalClient* client() const { return client_; }

 private:
  HalClientCallback* const owner_;
  HalClient* client_ = nullptr;
};

HalClient::HalClientCallback::HalClientCallback(std::shared_ptr<IContextHubCallback> callback,
                                                HalClient* client)
    : userCallback(std::move(callback)), halClient(client) {}

void HalClient::HalClientCallback::detachFromClient() {
  port::MutexLock lock(&clientLock);
  // Cleared before the wait, so later calls are not counted and the count can only fall.
  halClient = nullptr;
  clientIdle.Wait(&clientLock, [&]() REQUIRES(clientLock) { return callsInFlight <= 0; });
}

ndk::ScopedAStatus HalClient::HalClientCallback::handleNanoappInfo(
    const std::vector<NanoappInfo>& appInfo) {
  CallScope scope(this, "handleNanoappInfo");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->handleNanoappInfo(appInfo);
}

ndk::ScopedAStatus HalClient::HalClientCallback::handleContextHubMessage(
    const ContextHubMessage& message, const std::vector<std::string>& msgContentPerms) {
  CallScope scope(this, "handleContextHubMessage");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->handleContextHubMessage(message, msgContentPerms);
}

ndk::ScopedAStatus HalClient::HalClientCallback::handleContextHubAsyncEvent(AsyncEventType event) {
  CallScope scope(this, "handleContextHubAsyncEvent");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  if (event == AsyncEventType::RESTARTED) {
    tryReconnectEndpoints(scope.client());
  }
  return userCallback->handleContextHubAsyncEvent(event);
}

ndk::ScopedAStatus HalClient::HalClientCallback::handleTransactionResult(int32_t transactionId,
                                                                         bool success) {
  CallScope scope(this, "handleTransactionResult");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->handleTransactionResult(transactionId, success);
}

ndk::ScopedAStatus HalClient::HalClientCallback::handleNanSessionRequest(
    const NanSessionRequest& request) {
  CallScope scope(this, "handleNanSessionRequest");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->handleNanSessionRequest(request);
}

ndk::ScopedAStatus HalClient::HalClientCallback::handleMessageDeliveryStatus(
    char16_t hostEndpointId, const MessageDeliveryStatus& messageDeliveryStatus) {
  CallScope scope(this, "handleMessageDeliveryStatus");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->handleMessageDeliveryStatus(hostEndpointId, messageDeliveryStatus);
}

ndk::ScopedAStatus HalClient::HalClientCallback::getUuid(std::array<uint8_t, 16>* outUuid) {
  CallScope scope(this, "getUuid");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->getUuid(outUuid);
}

ndk::ScopedAStatus HalClient::HalClientCallback::getName(std::string* outName) {
  CallScope scope(this, "getName");
  if (scope.client() == nullptr) return ndk::ScopedAStatus::ok();
  return userCallback->getName(outName);
}

}  // namespace chre
}  // namespace android
