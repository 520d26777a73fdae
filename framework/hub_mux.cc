#include "framework/hub_mux.h"

#include <aidl/android/hardware/contexthub/BnContextHubCallback.h>
#include <android/binder_interface_utils.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/kova_log.h"
#include "framework/nanoapp_client.h"

namespace {

using aidl::android::hardware::contexthub::AsyncEventType;
using aidl::android::hardware::contexthub::BnContextHubCallback;
using aidl::android::hardware::contexthub::ContextHubMessage;
using aidl::android::hardware::contexthub::MessageDeliveryStatus;
using aidl::android::hardware::contexthub::NanoappInfo;
using aidl::android::hardware::contexthub::NanSessionRequest;
using ndk::ScopedAStatus;

constexpr char kClientName[] = "LibKovaNappClient";
constexpr int32_t kContextHubId = 0;
constexpr std::array<uint8_t, 16> kUuid = {0x26, 0xF4, 0x53, 0x4B, 0xEA, 0x5B, 0x43, 0xDE,
                                           0xA2, 0x13, 0xF0, 0x2E, 0x1A, 0x13, 0x54, 0x6E};

// Holds the registry lock shared for a fan-out. A fan-out reached from inside
// another one on the same thread (a HAL that calls back while a client's call
// into it waits) is covered by the outer hold and takes nothing: taking the
// lock shared a second time would deadlock behind a waiting writer, since
// the lock prefers writers (port::SharedMutex).
class SCOPED_CAPABILITY FanOutLock {
 public:
  // The analysis cannot follow the per-thread depth; the lock is held for
  // the scope either way.
  explicit FanOutLock(port::SharedMutex* mu) ACQUIRE_SHARED(mu) NO_THREAD_SAFETY_ANALYSIS
      : mu_(mu) {
    if (depth_++ == 0) mu_->LockShared();
  }
  ~FanOutLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (--depth_ == 0) mu_->UnlockShared();
  }
  FanOutLock(const FanOutLock&) = delete;
  FanOutLock& operator=(const FanOutLock&) = delete;

 private:
  // Fan-outs running on this thread; there is one registry per process.
  static thread_local int depth_;
  port::SharedMutex* const mu_;
};

thread_local int FanOutLock::depth_ = 0;

// The callback registered with the HAL. Its handlers run on binder threads,
// possibly several at once; each walks the registry under the shared lock, so
// registration and removal wait for running fan-outs.
// Not HalClient::HalClientCallback (chre/hal_client_callback.h): that one is
// the HAL client's wrapper, which calls this one under the HAL watchdog.
class HalClientCallback : public BnContextHubCallback {
 public:
  HalClientCallback() : name_(kClientName) {}

  void Register(NanoappClient* client) EXCLUDES(clients_mutex_) {
    port::WriterLock lock(&clients_mutex_);
    nanoapp_clients_.push_back(client);
  }

  void Unregister(NanoappClient* client) EXCLUDES(clients_mutex_) {
    port::WriterLock lock(&clients_mutex_);
    // Drops all entries of the client: from A, B, A, removing A leaves B. The order of the others
    // is kept, and a client that is not listed changes nothing.
    nanoapp_clients_.erase(std::remove(nanoapp_clients_.begin(), nanoapp_clients_.end(), client),
                           nanoapp_clients_.end());
  }

  ScopedAStatus handleNanoappInfo(const std::vector<NanoappInfo>& appInfo) override
      EXCLUDES(clients_mutex_) {
    const FanOutLock lock(&clients_mutex_);
    for (const NanoappInfo& info : appInfo) {
      for (NanoappClient* client : nanoapp_clients_) {
        if (client->GetNanoappId() == static_cast<uint64_t>(info.nanoappId)) {
          client->InitializeNanoapp(/*force=*/false);
        }
      }
    }
    return ScopedAStatus::ok();
  }

  ScopedAStatus handleContextHubMessage(const ContextHubMessage& message,
                                        const std::vector<std::string>& /*permissions*/) override
      EXCLUDES(clients_mutex_) {
    const FanOutLock lock(&clients_mutex_);
    const uint64_t nanoappId = static_cast<uint64_t>(message.nanoappId);
    for (NanoappClient* client : nanoapp_clients_) {
      if (client->GetNanoappId() == nanoappId) {
        client->onNanoappMessage(static_cast<uint32_t>(message.messageType), message.messageBody);
        return ScopedAStatus::ok();
      }
    }
    KOVA_LOGI("Skipped a broadcast message from nanoapp 0x%llx",
              static_cast<unsigned long long>(nanoappId));
    return ScopedAStatus::ok();
  }

  ScopedAStatus handleContextHubAsyncEvent(AsyncEventType event) override EXCLUDES(clients_mutex_) {
    if (event != AsyncEventType::RESTARTED) return ScopedAStatus::ok();
    const FanOutLock lock(&clients_mutex_);
    for (NanoappClient* client : nanoapp_clients_) {
      client->InitializeNanoapp(/*force=*/true);
    }
    return ScopedAStatus::ok();
  }

  ScopedAStatus handleTransactionResult(int32_t /*transactionId*/, bool /*success*/) override {
    return ScopedAStatus::ok();
  }

  ScopedAStatus handleNanSessionRequest(const NanSessionRequest& /*request*/) override {
    return ScopedAStatus::ok();
  }

  // NanoappClient sends its messages with isReliable false, so it waits for no delivery status.
  ScopedAStatus handleMessageDeliveryStatus(char16_t /*hostEndpointId*/,
                                            const MessageDeliveryStatus& /*status*/) override {
    return ScopedAStatus::ok();
  }

  ScopedAStatus getUuid(std::array<uint8_t, 16>* uuid) override {
    *uuid = kUuid;
    return ScopedAStatus::ok();
  }

  ScopedAStatus getName(std::string* name) override {
    *name = name_;
    return ScopedAStatus::ok();
  }

 private:
  const std::string name_;
  port::SharedMutex clients_mutex_;
  // Plain pointers that own nothing: each client must take itself out before it is destroyed.
  std::vector<NanoappClient*> nanoapp_clients_ GUARDED_BY(clients_mutex_);
};

// Defined before HubMux's own statics, so at exit it is destroyed after them:
// the HAL client goes first, then the mutex, then the last reference to this.
// Written only under hal_client_mutex_ while no HAL client exists; read by the
// registration functions once is_hal_client_available_ is set.
std::shared_ptr<HalClientCallback> hal_client_callback_;

}  // namespace

port::SharedMutex HubMux::hal_client_mutex_;
std::unique_ptr<android::chre::HalClient> HubMux::hal_client_;
std::atomic<bool> HubMux::is_hal_client_available_{false};

bool HubMux::CreateHalClient() {
  port::WriterLock lock(&hal_client_mutex_);
  if (hal_client_ == nullptr) {
    // Made first because create() takes the callback. If creation fails it is dropped again, so
    // the next call starts afresh.
    hal_client_callback_ = ndk::SharedRefBase::make<HalClientCallback>();
    hal_client_ = android::chre::HalClient::create(hal_client_callback_, kContextHubId);
    if (hal_client_ == nullptr) {
      hal_client_callback_.reset();
    } else {
      // Set after both pointers are in place: a thread that loads true also sees them complete.
      is_hal_client_available_ = true;
    }
  }
  return hal_client_ != nullptr;
}

bool HubMux::IsHalClientAvailable() {
  // The flag is tested first, so hal_client_ is not dereferenced while it may still be null or
  // being written.
  return is_hal_client_available_.load() && hal_client_->isHalConnected();
}

android::chre::HalClient* HubMux::GetHalClient() {
  return is_hal_client_available_.load() ? hal_client_.get() : nullptr;
}

void HubMux::ConnectInBackground(android::chre::HalClient::BackgroundConnectionCallback& callback) {
  hal_client_->connectInBackground(callback);
}

void HubMux::RegisterNanoappClient(NanoappClient* client) {
  if (!is_hal_client_available_.load()) {
    KOVA_LOGE(
        "Unable to register a nanoapp client. Please set up the connection to CHRE HAL first");
    return;
  }
  hal_client_callback_->Register(client);
  // Set once the entry exists, since StartDestruction unregisters only when it finds this true. A
  // fan-out may reach the client before this line, while onInitialization's own reference keeps it
  // alive.
  client->is_hub_registered_ = true;
}

void HubMux::UnregisterNanoappClient(NanoappClient* client) {
  // Registration needs the same flag, so while it is unset there is no entry to remove.
  if (!is_hal_client_available_.load()) return;
  hal_client_callback_->Unregister(client);
}
