// Stand-in for the context hub HAL's IContextHub (NDK binding shape,
// interface version 5), reduced to the operations this system uses. The
// service runs under the instance `descriptor` + "/default"; a client turns
// its binder into the interface with fromBinder, which yields a BpContextHub
// proxy. Every call returns a binder status; all of it is safe to call from
// any thread.
#pragma once

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/HostEndpointInfo.h>
#include <aidl/android/hardware/contexthub/IContextHubCallback.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <memory>
#include <string>

namespace aidl::android::hardware::contexthub {

class IContextHub : public ::ndk::ICInterface {
 public:
  static const char* descriptor;
  static const int32_t version;
  static const std::string hash;

  IContextHub() = default;
  ~IContextHub() override = default;

  // The proxy for a binder of this interface; null for a null binder or one
  // of another interface.
  static std::shared_ptr<IContextHub> fromBinder(const ::ndk::SpAIBinder& binder);

  virtual ::ndk::ScopedAStatus registerCallback(
      int32_t in_contextHubId, const std::shared_ptr<IContextHubCallback>& in_cb) = 0;
  virtual ::ndk::ScopedAStatus queryNanoapps(int32_t in_contextHubId) = 0;
  virtual ::ndk::ScopedAStatus onHostEndpointConnected(const HostEndpointInfo& in_info) = 0;
  virtual ::ndk::ScopedAStatus onHostEndpointDisconnected(char16_t in_hostEndpointId) = 0;
  virtual ::ndk::ScopedAStatus sendMessageToHub(int32_t in_contextHubId,
                                                const ContextHubMessage& in_message) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
};

}  // namespace aidl::android::hardware::contexthub
