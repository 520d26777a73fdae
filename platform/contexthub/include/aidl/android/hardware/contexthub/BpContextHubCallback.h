// Stand-in for the binding's proxy of IContextHubCallback: what a HAL holds
// of the callback that a client registered. The rule it models: each call
// is a transaction into the client's process, served on a thread of that
// process's binder thread pool while the HAL's thread waits for it (a call
// made while the client waits on the HAL runs on the client's waiting
// thread); see binder_standin/transaction.h. Made by
// IContextHubCallback::fromBinder; BpContextHub::registerCallback hands the
// service one of these, never the client's own object. Once the binder is
// dead each call fails with STATUS_DEAD_OBJECT.
#pragma once

#include <aidl/android/hardware/contexthub/IContextHubCallback.h>

#include <functional>

namespace aidl::android::hardware::contexthub {

class BpContextHubCallback : public ::ndk::BpCInterface<IContextHubCallback> {
 public:
  explicit BpContextHubCallback(const ::ndk::SpAIBinder& binder);
  ~BpContextHubCallback() override = default;

  ::ndk::ScopedAStatus handleNanoappInfo(const std::vector<NanoappInfo>& in_appInfo) override;
  ::ndk::ScopedAStatus handleContextHubMessage(
      const ContextHubMessage& in_msg, const std::vector<std::string>& in_msgContentPerms) override;
  ::ndk::ScopedAStatus handleContextHubAsyncEvent(AsyncEventType in_evt) override;
  ::ndk::ScopedAStatus handleTransactionResult(int32_t in_transactionId, bool in_success) override;
  ::ndk::ScopedAStatus handleNanSessionRequest(const NanSessionRequest& in_request) override;
  ::ndk::ScopedAStatus handleMessageDeliveryStatus(
      char16_t in_hostEndpointId, const MessageDeliveryStatus& in_messageDeliveryStatus) override;
  ::ndk::ScopedAStatus getUuid(std::array<uint8_t, 16>* _aidl_return) override;
  ::ndk::ScopedAStatus getName(std::string* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

 private:
  using Method = std::function<::ndk::ScopedAStatus(IContextHubCallback&)>;
  // Runs `method` on the callback as an incoming call.
  ::ndk::ScopedAStatus Transact(const Method& method) const;
};

}  // namespace aidl::android::hardware::contexthub
