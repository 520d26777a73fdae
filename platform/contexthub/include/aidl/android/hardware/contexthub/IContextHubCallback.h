// Stand-in for the context hub HAL's IContextHubCallback (NDK binding shape,
// interface version 5): what the HAL tells a registered client. The HAL calls
// these through a proxy, so they run on the client process's binder thread
// pool, possibly several at once; an implementation must be safe to call
// from any thread. Implement it on BnContextHubCallback.
#pragma once

#include <aidl/android/hardware/contexthub/AsyncEventType.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/MessageDeliveryStatus.h>
#include <aidl/android/hardware/contexthub/NanSessionRequest.h>
#include <aidl/android/hardware/contexthub/NanoappInfo.h>
#include <android/binder_interface_utils.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::android::hardware::contexthub {

class IContextHubCallback : public ::ndk::ICInterface {
 public:
  static const char* descriptor;
  static const int32_t version;
  static const std::string hash;

  IContextHubCallback() = default;
  ~IContextHubCallback() override = default;

  // The proxy for a binder of this interface (BpContextHubCallback); null for
  // a null binder or one of another interface.
  static std::shared_ptr<IContextHubCallback> fromBinder(const ::ndk::SpAIBinder& binder);

  virtual ::ndk::ScopedAStatus handleNanoappInfo(const std::vector<NanoappInfo>& in_appInfo) = 0;
  virtual ::ndk::ScopedAStatus handleContextHubMessage(
      const ContextHubMessage& in_msg, const std::vector<std::string>& in_msgContentPerms) = 0;
  virtual ::ndk::ScopedAStatus handleContextHubAsyncEvent(AsyncEventType in_evt) = 0;
  virtual ::ndk::ScopedAStatus handleTransactionResult(int32_t in_transactionId,
                                                       bool in_success) = 0;
  virtual ::ndk::ScopedAStatus handleNanSessionRequest(const NanSessionRequest& in_request) = 0;
  virtual ::ndk::ScopedAStatus handleMessageDeliveryStatus(
      char16_t in_hostEndpointId, const MessageDeliveryStatus& in_messageDeliveryStatus) = 0;
  virtual ::ndk::ScopedAStatus getUuid(std::array<uint8_t, 16>* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getName(std::string* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

}  // namespace aidl::android::hardware::contexthub
