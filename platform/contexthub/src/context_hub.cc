// The context hub HAL binding stand-in: descriptors, versions, the proxy and
// the service-side bases.
#include <aidl/android/hardware/contexthub/BnContextHub.h>
#include <aidl/android/hardware/contexthub/BnContextHubCallback.h>
#include <aidl/android/hardware/contexthub/BpContextHub.h>

#include <cstring>

namespace aidl::android::hardware::contexthub {

// Defines the identity constants of the two hub interfaces and the code that carries a client's
// call to the service. A client passes a binder to fromBinder, which checks the descriptor and
// wraps the binder in a proxy. Each proxy method then asks target() for the service and either
// calls the same method on it directly or returns deadObject(). The service-side bases answer
// version and hash queries from the constants.
const char* IContextHub::descriptor = "android.hardware.contexthub.IContextHub";
const int32_t IContextHub::version = 5;
// A std::string is built during dynamic initialization, so static initializers in other source
// files must not rely on it being ready.
const std::string IContextHub::hash = "kova-contexthub-standin-v5";

const char* IContextHubCallback::descriptor = "android.hardware.contexthub.IContextHubCallback";
const int32_t IContextHubCallback::version = 5;
const std::string IContextHubCallback::hash = "kova-contexthub-callback-standin-v5";

// The null test comes first, so the descriptor is read only from a real binder. Descriptors are
// compared as text because equal names may sit at different addresses.
std::shared_ptr<IContextHub> IContextHub::fromBinder(const ::ndk::SpAIBinder& binder) {
  if (binder.get() == nullptr ||
      std::strcmp(binder_standin::GetDescriptor(binder.get()), descriptor) != 0) {
    return nullptr;
  }
  return ::ndk::SharedRefBase::make<BpContextHub>(binder);
}

BpContextHub::BpContextHub(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

::ndk::ScopedAStatus BpContextHub::registerCallback(
    int32_t in_contextHubId, const std::shared_ptr<IContextHubCallback>& in_cb) {
  // The target is looked up anew on every call and not cached in the proxy, so a binder that dies
  // between two calls is noticed by the second.
  auto service = target();
  // The callback is handed over as the same shared pointer, with no proxy around it, so the
  // service calls the client's object directly.
  return service ? service->registerCallback(in_contextHubId, in_cb) : deadObject();
}

::ndk::ScopedAStatus BpContextHub::queryNanoapps(int32_t in_contextHubId) {
  auto service = target();
  return service ? service->queryNanoapps(in_contextHubId) : deadObject();
}

::ndk::ScopedAStatus BpContextHub::onHostEndpointConnected(const HostEndpointInfo& in_info) {
  auto service = target();
  return service ? service->onHostEndpointConnected(in_info) : deadObject();
}

::ndk::ScopedAStatus BpContextHub::onHostEndpointDisconnected(char16_t in_hostEndpointId) {
  auto service = target();
  return service ? service->onHostEndpointDisconnected(in_hostEndpointId) : deadObject();
}

::ndk::ScopedAStatus BpContextHub::sendMessageToHub(int32_t in_contextHubId,
                                                    const ContextHubMessage& in_message) {
  auto service = target();
  return service ? service->sendMessageToHub(in_contextHubId, in_message) : deadObject();
}

::ndk::ScopedAStatus BpContextHub::getInterfaceVersion(int32_t* _aidl_return) {
  auto service = target();
  // The answer comes from the service, not from the client's constant, so an implementation that
  // overrides the version is seen here. With no target, the output is left unwritten.
  return service ? service->getInterfaceVersion(_aidl_return) : deadObject();
}

::ndk::ScopedAStatus BnContextHub::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = IContextHub::version;
  // The output is written before success is returned, so `_aidl_return` must point to valid
  // storage.
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnContextHubCallback::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = IContextHubCallback::version;
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnContextHubCallback::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = IContextHubCallback::hash;
  return ::ndk::ScopedAStatus::ok();
}

}  // namespace aidl::android::hardware::contexthub
