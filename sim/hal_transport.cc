/*
 * Joins a set of simulated nanoapps to a fake context hub. Host messages go from the hub's hook to
 * the nanoapp with the matching ID; nanoapp messages go through the sender into deliveries_, whose
 * tasks hand them to the hub. A separate thread watches client registrations and calls the
 * observer.
 */
#include "sim/hal_transport.h"

#include <utility>

namespace kova {
namespace sim {

using aidl::android::hardware::contexthub::AsyncEventType;
using aidl::android::hardware::contexthub::ContextHubMessage;
using aidl::android::hardware::contexthub::NanoappInfo;

HalTransport::HalTransport(SimulatedNanoapps* nanoapps)
    : nanoapps_(nanoapps), hub_(ndk::SharedRefBase::make<FakeContextHub>()) {}

HalTransport::~HalTransport() { Stop(); }

void HalTransport::Stop() {
  stopping_.store(true);
  // The watcher rechecks stopping_ after each wait of up to 100 ms, so this join can take about
  // that long. joinable() lets the destructor repeat an earlier Stop.
  if (registration_watcher_.joinable()) registration_watcher_.join();
  deliveries_.Stop();
  hub_->SetMessageHook(nullptr);
  nanoapps_->SetSender(nullptr);
  hub_->JoinDeliveries();
}

void HalTransport::Start(ConnectionObserver observer) {
  registration_watcher_ = std::thread([this, observer = std::move(observer)] {
    // count advances only after a registration is seen; a timeout waits for the same number again.
    for (size_t count = 1; !stopping_.load();) {
      if (hub_->WaitForCount(FakeContextHub::Method::kRegisterCallback, count,
                             std::chrono::milliseconds(100))) {
        if (observer) observer();
        ++count;
      }
    }
  });
  std::vector<NanoappInfo> list;
  for (SimulatedNanoapp* nanoapp : nanoapps_->All()) {
    NanoappInfo info;
    info.nanoappId = static_cast<int64_t>(nanoapp->id());
    info.nanoappVersion = 1;
    info.enabled = true;
    list.push_back(info);
  }
  hub_->SetNanoapps(list);
  hub_->SetMessageHook([this](const ContextHubMessage& message) {
    SimulatedNanoapp* nanoapp = nanoapps_->Find(static_cast<uint64_t>(message.nanoappId));
    if (nanoapp != nullptr) {
      nanoapp->OnMessageFromHost(static_cast<uint32_t>(message.messageType), message.messageBody);
    }
  });
  nanoapps_->SetSender([this](uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
    ContextHubMessage message;
    message.nanoappId = static_cast<int64_t>(nanoappId);
    message.hostEndPoint = kBroadcastEndpoint;
    message.messageType = static_cast<int32_t>(type);
    message.messageBody = std::move(payload);
    // The sender returns Post's result, not the delivery's outcome; failed deliveries show only in
    // undelivered_.
    return deliveries_.Post([this, message = std::move(message)] {
      if (!hub_->DeliverMessage(message).get()) undelivered_.fetch_add(1);
    });
  });
  hub_->Publish();
}

bool HalTransport::Kill() { return hub_->Kill(); }

void HalTransport::Publish() { hub_->Publish(); }

void HalTransport::HubRestart() {
  // Reset comes first, so clients reacting to RESTARTED meet reset nanoapps.
  nanoapps_->ResetAll();
  deliveries_.Post([this] { hub_->DeliverAsyncEvent(AsyncEventType::RESTARTED).wait(); });
}

uint64_t HalTransport::Reconnections() const {
  size_t accepted = 0;
  for (const FakeContextHub::Call& call : hub_->CallsOf(FakeContextHub::Method::kRegisterCallback)) {
    if (call.accepted) ++accepted;
  }
  // The first accepted registration is no reconnection: three accepted give 2, and none gives 0
  // instead of wrapping around.
  return accepted > 0 ? accepted - 1 : 0;
}

}  // namespace sim
}  // namespace kova
