#include "tools/kova-sim/engine/hal_transport.h"

#include <algorithm>
#include <utility>

#include "binder_standin/service_control.h"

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
  if (registration_watcher_.joinable()) registration_watcher_.join();
  deliveries_.Stop();
  hub_->SetMessageHook(nullptr);
  nanoapps_->SetSender(nullptr);
  hub_->JoinDeliveries();
}

void HalTransport::Start(ConnectionObserver observer) {
  registration_watcher_ = std::thread([this, observer = std::move(observer)] {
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
    // The simulated HAL's own processing time, not a wait for anything.
    const int64_t slow_ms = slow_ms_.load();
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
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
    return deliveries_.Post([this, message = std::move(message)] {
      if (hub_->DeliverMessage(message).get()) return;
      undelivered_.fetch_add(1);
      if (SimulatedNanoapp* nanoapp = nanoapps_->Find(static_cast<uint64_t>(message.nanoappId))) {
        lost_atoms_.fetch_add(nanoapp->AtomsForEvent(static_cast<uint32_t>(message.messageType),
                                                     message.messageBody));
        losses_.Report(nanoapp->name(), static_cast<uint32_t>(message.messageType),
                       "no HAL callback is registered (the HAL is dead)");
      }
    });
  });
  hub_->Publish();
}

bool HalTransport::Kill() { return hub_->Kill(); }

void HalTransport::Publish() { hub_->Publish(); }

void HalTransport::HubRestart() {
  nanoapps_->ResetAll();
  deliveries_.Post([this] { hub_->DeliverAsyncEvent(AsyncEventType::RESTARTED).wait(); });
}

bool HalTransport::WaitHandedOver(std::chrono::milliseconds timeout) {
  return deliveries_.WaitRan(deliveries_.posted(), timeout);
}

uint64_t HalTransport::Reconnections() const {
  const size_t accepted = hub_->AcceptedCount(FakeContextHub::Method::kRegisterCallback);
  return accepted > 0 ? accepted - 1 : 0;
}

bool HalTransport::WaitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0)));
  };
  // A death notification may queue deliveries (a reconnection's queries),
  // and a delivery may start another one; each is waited for in turn.
  return binder_standin::WaitForDeathNotifications(left()) && deliveries_.WaitIdle(left()) &&
         hub_->WaitForDeliveries(left());
}

}  // namespace sim
}  // namespace kova
