#include "framework/nanoapp_client.h"

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/HostEndpointInfo.h>
#include <flatbuffers/flatbuffers.h>

#include <cerrno>
#include <system_error>

#include "chre/protocol/host_protocol_common.h"
#include "common/kova_log.h"
#include "common/thread.h"
#include "framework/hub_mux.h"

#if defined(__SANITIZE_THREAD__)
#define KOVA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVA_THREAD_SANITIZER 1
#endif
#endif
#ifdef KOVA_THREAD_SANITIZER
#include <type_traits>

extern "C" void __tsan_acquire(void* addr);
#endif

namespace {

using aidl::android::hardware::contexthub::ContextHubMessage;
using aidl::android::hardware::contexthub::HostEndpointInfo;

constexpr char kChreSocketName[] = "chre";
constexpr size_t kBuilderInitialSize = 1024;
constexpr uint32_t kAllPermissions = 0xFFFFFFFF;
// The name of the thread that ends the socket path when the nanoapp is absent.
constexpr char kDisconnectThreadName[] = "kova_disconnect";

// Called by the thread that is about to destroy `object` once its last
// strong reference went. android::LightRefBase's decStrong decrements the
// count with release order and, when it reached zero, orders the deletion
// after every earlier decrement with an acquire fence. ThreadSanitizer sees
// the decrements but not the fence; this is the acquire that the fence makes,
// on the address of the count, where each decrement released. Nothing at all
// outside ThreadSanitizer builds.
inline void AcquireEarlierReleases(const android::VirtualLightRefBase& object) {
#ifdef KOVA_THREAD_SANITIZER
  using CountBase = android::LightRefBase<android::VirtualLightRefBase>;
  // The count is the only member of a standard-layout base, so it sits at
  // the base's address.
  static_assert(std::is_standard_layout_v<CountBase>);
  static_assert(sizeof(CountBase) == sizeof(std::atomic<int32_t>));
  const CountBase* const count = &object;
  __tsan_acquire(const_cast<void*>(static_cast<const void*>(count)));
#else
  (void)object;
#endif
}

}  // namespace

NanoappClient::NanoappClient(const ConstructionKey& /*key*/, uint64_t nanoappId,
                             char16_t hostEndpointId)
    : nanoapp_id_(nanoappId), host_endpoint_id_(hostEndpointId) {}

NanoappClient::~NanoappClient() = default;

void NanoappClient::StartDestruction() {
  AcquireEarlierReleases(*this);
  if (is_hub_registered_.exchange(false)) HubMux::UnregisterNanoappClient(this);
}

bool NanoappClient::ConnectToNanoapp() {
  if (!HubMux::CreateHalClient()) {
    KOVA_LOGW("Failed to create a binder client of CHRE HAL. Fall back to use a socket client");
    return ConnectSocket();
  }
  // The HAL client keeps only a plain pointer to this callback; the client
  // stays alive until it has been told the result.
  pending_connection_self_ = android::sp<android::chre::SocketClient::ICallbacks>(this);
  // The answer may come at once, on this thread: with the state of a HAL
  // connection that has already been tried, or false for a request that the
  // HAL client could not take (then the socket path has been tried too).
  HubMux::ConnectInBackground(*this);
  return path_.load() != Path::kNone;
}

bool NanoappClient::ConnectSocket() {
  // Before the receive thread can call onConnected, whose request and the
  // feature's sends that follow go over the socket.
  path_ = Path::kSocket;
  bool started;
  {
    port::MutexLock lock(&socket_mutex_);
    started = connectInBackground(kChreSocketName,
                                  android::sp<android::chre::SocketClient::ICallbacks>(this));
  }
  if (started) return true;
  path_ = Path::kNone;
  KOVA_LOGE("Failed to connect to CHRE socket server");
  return false;
}

void NanoappClient::onInitialization(bool isConnected) {
  // Let go at the end, which may destroy the client.
  const android::sp<android::chre::SocketClient::ICallbacks> self =
      std::move(pending_connection_self_);
  if (isConnected) {
    // Before the registration: the nanoapp list may arrive at once, and the
    // feature's onNanoappConnected sends.
    path_ = Path::kHal;
    HubMux::RegisterNanoappClient(this);
    // The list arrives later as handleNanoappInfo; the status is not needed.
    HubMux::GetHalClient()->queryNanoapps();
  } else {
    KOVA_LOGW(
        "Failed to initialize a binder connection to CHRE HAL. Fall back to use a socket client");
    ConnectSocket();
  }
}

void NanoappClient::InitializeNanoapp(bool force) {
  port::MutexLock lock(&init_mutex_);
  if (!force && is_initialized_) {
    KOVA_LOGI("Nanoapp 0x%llx is already initialized. Skip",
              static_cast<unsigned long long>(nanoapp_id_));
    return;
  }
  if (!HubMux::IsHalClientAvailable()) {
    KOVA_LOGE("HalClient is unavailable. Abort nanoapp (re)initialization");
    return;
  }
  KOVA_LOGI("Initializing nanoapp 0x%llx", static_cast<unsigned long long>(nanoapp_id_));
  HostEndpointInfo info;
  info.hostEndpointId = host_endpoint_id_;
  info.type = HostEndpointInfo::Type::NATIVE;
  if (HubMux::GetHalClient()->connectEndpoint(info).isOk()) {
    onNanoappConnected();
  } else {
    KOVA_LOGE("Failed to register endpoint id %i for Nanoapp 0x%llx",
              static_cast<int>(host_endpoint_id_), static_cast<unsigned long long>(nanoapp_id_));
  }
  is_initialized_ = true;
}

void NanoappClient::onConnected() {
  flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
  android::chre::HostProtocolHost::encodeNanoappListRequest(builder);
  if (!sendMessage(builder.GetBufferPointer(), builder.GetSize())) {
    KOVA_LOGE("Failed to send NanoappList request.");
  }
}

void NanoappClient::onMessageReceived(const void* data, size_t length) {
  if (!android::chre::HostProtocolHost::decodeMessageFromChre(data, length, *this)) {
    KOVA_LOGE("Failed to decode message.");
  }
}

void NanoappClient::handleNanoappListResponse(const chre::fbs::NanoappListResponseT& response) {
  for (const auto& entry : response.nanoapps) {
    if (entry != nullptr && entry->nanoapp_id == nanoapp_id_) {
      onNanoappConnected();
      return;
    }
  }
  if (is_disconnect_scheduled_.exchange(true)) return;
  // The socket client refuses a disconnect from its own receive thread, so a
  // thread of its own does it; it keeps the client alive while it runs.
  android::sp<android::chre::SocketClient::ICallbacks> keepAlive(this);
  const int error =
      kova::Thread::StartDetached(kDisconnectThreadName, [this, keepAlive] { DisconnectSocket(); });
  if (error == 0) return;
  KOVA_LOGE("Failed to start the disconnect thread for nanoapp 0x%llx: %s",
            static_cast<unsigned long long>(nanoapp_id_),
            error == ENOMEM ? "out of memory" : std::generic_category().message(error).c_str());
  // Nothing was started: a later list without the nanoapp tries again.
  is_disconnect_scheduled_ = false;
}

void NanoappClient::DisconnectSocket() {
  port::MutexLock lock(&socket_mutex_);
  disconnect();
}

void NanoappClient::handleNanoappMessage(const chre::fbs::NanoappMessageT& message) {
  if (message.nanoapp_id != nanoapp_id_) return;
  onNanoappMessage(message.message_type, message.message);
}

bool NanoappClient::SendNanoappMessage(char16_t hostEndpointId, int messageType, const void* data,
                                       unsigned size) {
  switch (path_.load()) {
    case Path::kHal:
      // Chosen per message: while the HAL is away the message goes to this
      // client's own socket client, which was never connected, and fails
      // there at once with its warning.
      if (HubMux::IsHalClientAvailable()) return SendOverHal(messageType, data, size);
      return SendOverSocket(hostEndpointId, messageType, data, size);
    case Path::kSocket:
      return SendOverSocket(hostEndpointId, messageType, data, size);
    case Path::kPending:
    case Path::kNone:
      break;
  }
  return false;
}

bool NanoappClient::SendOverHal(int messageType, const void* data, unsigned size) {
  ContextHubMessage message;
  message.nanoappId = static_cast<int64_t>(nanoapp_id_);
  message.hostEndPoint = host_endpoint_id_;
  message.messageType = messageType;
  if (size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    message.messageBody.assign(bytes, bytes + size);
  }
  message.isReliable = false;
  message.messageSequenceNumber = 0;
  // Should the HAL die after the check above, the HAL client refuses it
  // (NotConnected) or the dead binder does; neither waits for the HAL.
  return HubMux::GetHalClient()->sendMessage(message).isOk();
}

bool NanoappClient::SendOverSocket(char16_t hostEndpointId, int messageType, const void* data,
                                   unsigned size) {
  flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
  chre::HostProtocolCommon::encodeNanoappMessage(
      builder, nanoapp_id_, static_cast<uint32_t>(messageType), hostEndpointId, data, size,
      kAllPermissions, kAllPermissions, /*wokeHost=*/false, /*isReliable=*/false,
      /*messageSequenceNumber=*/0);
  return sendMessage(builder.GetBufferPointer(), builder.GetSize());
}
