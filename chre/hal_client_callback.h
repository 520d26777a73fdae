// HalClient::HalClientCallback: the callback object that HalClient registers
// with the HAL. Each method records itself for the client's watchdog, calls
// the same method of the user's callback and clears the record; on the hub's
// restart event it first registers the client's host endpoints again.
//
// Ownership: created by HalClient (held in its halCallback) and shared with
// the HAL once registered; it holds a strong reference to the user's
// callback. The HAL may keep it after the client is gone, so the client
// detaches it when destroyed: a method called after that returns OK at once
// and forwards nothing.
//
// Threads: called by the HAL on binder threads, possibly several at once.
//
// Not the hub multiplexer's HalClientCallback (framework/hub_mux.cc): that
// one is the user's callback that this wrapper forwards to.
#pragma once

#include <aidl/android/hardware/contexthub/BnContextHubCallback.h>

#include <memory>

#include "chre/hal_client.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace android {
namespace chre {

class HalClient::HalClientCallback
    : public aidl::android::hardware::contexthub::BnContextHubCallback {
 public:
  using AsyncEventType = aidl::android::hardware::contexthub::AsyncEventType;
  using MessageDeliveryStatus = aidl::android::hardware::contexthub::MessageDeliveryStatus;
  using NanSessionRequest = aidl::android::hardware::contexthub::NanSessionRequest;
  using NanoappInfo = aidl::android::hardware::contexthub::NanoappInfo;

  // `client` must stay alive until detachFromClient() has returned.
  HalClientCallback(std::shared_ptr<IContextHubCallback> callback, HalClient* client);
  ~HalClientCallback() override = default;

  ndk::ScopedAStatus handleNanoappInfo(const std::vector<NanoappInfo>& appInfo) override;
  ndk::ScopedAStatus handleContextHubMessage(
      const ContextHubMessage& message, const std::vector<std::string>& msgContentPerms) override;
  ndk::ScopedAStatus handleContextHubAsyncEvent(AsyncEventType event) override;
  ndk::ScopedAStatus handleTransactionResult(int32_t transactionId, bool success) override;
  ndk::ScopedAStatus handleNanSessionRequest(const NanSessionRequest& request) override;
  ndk::ScopedAStatus handleMessageDeliveryStatus(
      char16_t hostEndpointId, const MessageDeliveryStatus& messageDeliveryStatus) override;
  ndk::ScopedAStatus getUuid(std::array<uint8_t, 16>* outUuid) override;
  ndk::ScopedAStatus getName(std::string* outName) override;

  // Cuts the link to the client: waits until no method that uses the client
  // runs (other than on the calling thread's own stack, which must not be the
  // case) and makes later calls return OK without forwarding.
  void detachFromClient() EXCLUDES(clientLock);

 private:
  // Marks one forwarded call: takes the client (null once detached) and,
  // with it, records the call for the watchdog until the scope ends.
  class CallScope;

  const std::shared_ptr<IContextHubCallback> userCallback;

  port::Mutex clientLock;
  port::CondVar clientIdle;
  HalClient* halClient GUARDED_BY(clientLock);
  // Methods now running with halClient.
  int callsInFlight GUARDED_BY(clientLock) = 0;
};

}  // namespace chre
}  // namespace android
