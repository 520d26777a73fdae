#include "clients/structural_health_client.h"

#include <utility>

#include "common/kova_log.h"

android::sp<StructuralHealthClient> StructuralHealthClient::create() {
  android::sp<StructuralHealthClient> client = NanoappClient::Make<StructuralHealthClient>();
  if (!client->ConnectToNanoapp()) return nullptr;
  return client;
}

StructuralHealthClient::StructuralHealthClient(const ConstructionKey& key, kova::Clock* clock)
    : NanoappClient(key, kNanoappId, kHostEndpointId), clock_(clock) {}

StructuralHealthClient::~StructuralHealthClient() { daily_poller_.reset(); }

void StructuralHealthClient::onNanoappConnected() {
  KOVA_LOGI("SH: Nanoapp connected, enabling Vibration PSD aggregation.");
  if (!SendNanoappMessage(kSocketHostEndpointId, kMessageEnableAggregation, nullptr, 0)) {
    KOVA_LOGE("SH: Failed to send enable message to nanoapp.");
    return;
  }
  auto poller = std::make_unique<DailyPoller>([this] { FlushVibrationPsdAggregation(); }, clock_);
  if (!poller->Started()) {
    // As when ENABLE was not sent: the old poller, if any, goes on flushing
    // on its old phase, and the next connection tries again.
    KOVA_LOGE("SH: Failed to start the flush poller thread: %s",
              poller->StartError().message().c_str());
    return;
  }
  // The old poller goes after the new one is in place; its destructor joins
  // its thread, which can at most be finishing one flush.
  std::unique_ptr<DailyPoller> old = std::exchange(daily_poller_, std::move(poller));
  old.reset();
}

void StructuralHealthClient::FlushVibrationPsdAggregation() {
  KOVA_LOGI("SH: Flushing vibration PSD aggregation.");
  if (!SendNanoappMessage(kSocketHostEndpointId, kMessageFlushAggregation, nullptr, 0)) {
    KOVA_LOGE("SH: Failed to send flush message to flush vibration PSD .");
  }
}

void StructuralHealthClient::onNanoappMessage(uint32_t /*messageType*/,
                                              const std::vector<uint8_t>& /*message*/) {
  KOVA_LOGE("SH: Do not expect any message from nanoapp.");
}
