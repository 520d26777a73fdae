// Stand-in for the binding's client-side proxy of IContextHub, made by
// IContextHub::fromBinder. Each call runs the service's operation on the
// calling thread while the binder lives, as a binder transaction would; once
// the binder is dead it fails with STATUS_DEAD_OBJECT.
#pragma once

#include <aidl/android/hardware/contexthub/IContextHub.h>

namespace aidl::android::hardware::contexthub {

class BpContextHub : public ::ndk::BpCInterface<IContextHub> {
 public:
  explicit BpContextHub(const ::ndk::SpAIBinder& binder);
  ~BpContextHub() override = default;

  ::ndk::ScopedAStatus registerCallback(int32_t in_contextHubId,
                                        const std::shared_ptr<IContextHubCallback>& in_cb) override;
  ::ndk::ScopedAStatus queryNanoapps(int32_t in_contextHubId) override;
  ::ndk::ScopedAStatus onHostEndpointConnected(const HostEndpointInfo& in_info) override;
  ::ndk::ScopedAStatus onHostEndpointDisconnected(char16_t in_hostEndpointId) override;
  ::ndk::ScopedAStatus sendMessageToHub(int32_t in_contextHubId,
                                        const ContextHubMessage& in_message) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
};

}  // namespace aidl::android::hardware::contexthub
