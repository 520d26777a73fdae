// The context hub HAL binding stand-in: descriptors, versions, the proxy and
// the service-side bases.
#include <aidl/android/hardware/contexthub/BnContextHub.h>
#include <aidl/android/hardware/contexthub/BnContextHubCallback.h>
#include <aidl/android/hardware/contexthub/BpContextHub.h>
#include <aidl/android/hardware/contexthub/BpContextHubCallback.h>

#include <cstring>

#include "binder_standin/transaction.h"

namespace aidl::android::hardware::contexthub {

// fromBinder() compares this text with the descriptor a binder reports, so a service whose
// descriptor differs by even one character gets no proxy.
const char* IContextHub::descriptor = "android.hardware.contexthub.IContextHub";
const int32_t IContextHub::version = 5;
// Unlike the descriptor and version, which are constants, this string is built during start-up, so
// static initialisers in other source files must not read it.
const std::string IContextHub::hash = "kova-contexthub-standin-v5";

const char* IContextHubCallback::descriptor = "android.hardware.contexthub.IContextHubCallback";
const int32_t IContextHubCallback::version = 5;
const std::string IContextHubCallback::hash = "kova-contexthub-callback-standin-v5";

// Every accepted binder is wrapped in a new proxy, so two calls with the same binder give two
// distinct BpContextHub objects.
std::shared_ptr<IContextHub> IContextHub::fromBinder(const ::ndk::SpAIBinder& binder) {
  // The null test must come first: the short circuit keeps GetDescriptor() from being handed a
  // null binder. strcmp compares the text, so equal descriptors held at different addresses still
  // match.
  if (binder.get() == nullptr ||
      std::strcmp(binder_standin::GetDescriptor(binder.get()), descriptor) != 0) {
    return nullptr;
  }
  return ::ndk::SharedRefBase::make<BpContextHub>(binder);
}

std::shared_ptr<IContextHubCallback> IContextHubCallback::fromBinder(
    const ::ndk::SpAIBinder& binder) {
  // The descriptor here is IContextHubCallback's own, so a binder of the hub interface is refused
  // with null, and the other way round.
  if (binder.get() == nullptr ||
      std::strcmp(binder_standin::GetDescriptor(binder.get()), descriptor) != 0) {
    return nullptr;
  }
  return ::ndk::SharedRefBase::make<BpContextHubCallback>(binder);
}

BpContextHub::BpContextHub(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

::ndk::ScopedAStatus BpContextHub::registerCallback(
    int32_t in_contextHubId, const std::shared_ptr<IContextHubCallback>& in_cb) {
  // The target is looked up afresh on each call rather than kept in the proxy, so a service that
  // has gone is noticed at the next call. That early return also leaves in_cb untouched.
  auto service = target();
  if (service == nullptr) return deadObject();
  // The service gets a proxy of the callback, as the callback's binder
  // reaches another process.
  const std::shared_ptr<IContextHubCallback> proxy =
      in_cb == nullptr ? nullptr : IContextHubCallback::fromBinder(in_cb->asBinder());
  // This has to be a named local: it then lives until the service's method has returned, whereas
  // an unnamed temporary would be destroyed before the call began. It comes after the proxy is
  // made, so only the service call is in its scope.
  const binder_standin::OutgoingCall outgoing;
  // A null in_cb and a callback whose binder fromBinder() refuses both arrive as a null proxy, so
  // the service cannot tell them apart.
  return service->registerCallback(in_contextHubId, proxy);
}

::ndk::ScopedAStatus BpContextHub::queryNanoapps(int32_t in_contextHubId) {
  auto service = target();
  if (service == nullptr) return deadObject();
  const binder_standin::OutgoingCall outgoing;
  // Only a status comes back here; the signature has no out parameter for a list of nanoapps.
  return service->queryNanoapps(in_contextHubId);
}

::ndk::ScopedAStatus BpContextHub::onHostEndpointConnected(const HostEndpointInfo& in_info) {
  auto service = target();
  if (service == nullptr) return deadObject();
  const binder_standin::OutgoingCall outgoing;
  return service->onHostEndpointConnected(in_info);
}

::ndk::ScopedAStatus BpContextHub::onHostEndpointDisconnected(char16_t in_hostEndpointId) {
  auto service = target();
  if (service == nullptr) return deadObject();
  const binder_standin::OutgoingCall outgoing;
  return service->onHostEndpointDisconnected(in_hostEndpointId);
}

::ndk::ScopedAStatus BpContextHub::sendMessageToHub(int32_t in_contextHubId,
                                                    const ContextHubMessage& in_message) {
  auto service = target();
  if (service == nullptr) return deadObject();
  const binder_standin::OutgoingCall outgoing;
  return service->sendMessageToHub(in_contextHubId, in_message);
}

::ndk::ScopedAStatus BpContextHub::getInterfaceVersion(int32_t* _aidl_return) {
  auto service = target();
  if (service == nullptr) return deadObject();
  const binder_standin::OutgoingCall outgoing;
  // The answer is the service's own, not this side's constant: a service that keeps BnContextHub's
  // method writes 5. With a dead service, *_aidl_return is left unwritten.
  return service->getInterfaceVersion(_aidl_return);
}

BpContextHubCallback::BpContextHubCallback(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}

::ndk::ScopedAStatus BpContextHubCallback::Transact(const Method& method) const {
  // The callback methods below all pass through here, so the dead-target check and the
  // incoming-call wrapping are kept in one place.
  auto callback = target();
  if (callback == nullptr) return deadObject();
  ::ndk::ScopedAStatus status;
  // The lambda writes to the local status and uses method and callback by reference, so it must
  // have finished by the time RunIncomingCall() returns; running it later would touch dead locals.
  binder_standin::RunIncomingCall([&] { status = method(*callback); });
  return status;
}

::ndk::ScopedAStatus BpContextHubCallback::handleNanoappInfo(
    const std::vector<NanoappInfo>& in_appInfo) {
  // The lambda captures in_appInfo by reference, which is sound because Transact() finishes with
  // it before returning.
  return Transact(
      [&](IContextHubCallback& callback) { return callback.handleNanoappInfo(in_appInfo); });
}

::ndk::ScopedAStatus BpContextHubCallback::handleContextHubMessage(
    const ContextHubMessage& in_msg, const std::vector<std::string>& in_msgContentPerms) {
  return Transact([&](IContextHubCallback& callback) {
    return callback.handleContextHubMessage(in_msg, in_msgContentPerms);
  });
}

::ndk::ScopedAStatus BpContextHubCallback::handleContextHubAsyncEvent(AsyncEventType in_evt) {
  return Transact(
      [&](IContextHubCallback& callback) { return callback.handleContextHubAsyncEvent(in_evt); });
}

::ndk::ScopedAStatus BpContextHubCallback::handleTransactionResult(int32_t in_transactionId,
                                                                   bool in_success) {
  return Transact([&](IContextHubCallback& callback) {
    return callback.handleTransactionResult(in_transactionId, in_success);
  });
}

::ndk::ScopedAStatus BpContextHubCallback::handleNanSessionRequest(
    const NanSessionRequest& in_request) {
  return Transact(
      [&](IContextHubCallback& callback) { return callback.handleNanSessionRequest(in_request); });
}

::ndk::ScopedAStatus BpContextHubCallback::handleMessageDeliveryStatus(
    char16_t in_hostEndpointId, const MessageDeliveryStatus& in_messageDeliveryStatus) {
  return Transact([&](IContextHubCallback& callback) {
    return callback.handleMessageDeliveryStatus(in_hostEndpointId, in_messageDeliveryStatus);
  });
}

::ndk::ScopedAStatus BpContextHubCallback::getUuid(std::array<uint8_t, 16>* _aidl_return) {
  // The callback writes straight through the caller's pointer; if the target is dead the array
  // keeps its old contents, so check the status before reading it.
  return Transact([&](IContextHubCallback& callback) { return callback.getUuid(_aidl_return); });
}

::ndk::ScopedAStatus BpContextHubCallback::getName(std::string* _aidl_return) {
  return Transact([&](IContextHubCallback& callback) { return callback.getName(_aidl_return); });
}

::ndk::ScopedAStatus BpContextHubCallback::getInterfaceVersion(int32_t* _aidl_return) {
  return Transact(
      [&](IContextHubCallback& callback) { return callback.getInterfaceVersion(_aidl_return); });
}

::ndk::ScopedAStatus BpContextHubCallback::getInterfaceHash(std::string* _aidl_return) {
  return Transact(
      [&](IContextHubCallback& callback) { return callback.getInterfaceHash(_aidl_return); });
}

::ndk::ScopedAStatus BnContextHub::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = IContextHub::version;
  // The pointer is written without a check, so callers must pass a non-null one.
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnContextHubCallback::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = IContextHubCallback::version;
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnContextHubCallback::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = IContextHubCallback::hash;
  // The assignment copies the string, so the caller may change its result without affecting the
  // shared constant.
  return ::ndk::ScopedAStatus::ok();
}

}  // namespace aidl::android::hardware::contexthub
