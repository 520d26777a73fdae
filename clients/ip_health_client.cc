#include "clients/ip_health_client.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "clients/decimal_line.h"
#include "clients/saturating_float_to_int32.h"
#include "common/kova_log.h"
#include "common/little_endian.h"
#include "reporting/kova_reporter.h"
#include "reporting/vendor_atom_builders.h"

namespace {

using android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom;
using android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using kova::little_endian::LoadF32;

constexpr int kEnableAtomId = 100046;
constexpr int kBaroPeakAtomId = 100047;

// Clamp bounds of the two scales.
constexpr float kMaxMagnitudeHpa = 5.0f;
constexpr float kMaxDurationSeconds = 0.65f;
constexpr float kMillisecondsPerSecond = 1000.0f;

// ln(1 + 5) and ln(1 + 0.65), rounded to float (bits 0x3FE55860 and
// 0x3F0032CF); fixed here rather than left to the C library's log1pf.
constexpr float kLogOneFive = 1.7917595f;
constexpr float kLogOnePointSixFive = 0.50077528f;

// The line that every peak logs, on the thread that received it: written by
// DecimalLine, without printf's costly conversion of the two floats.
constexpr char kBaroPeakFormat[] =
    "Barometric peak detected: magnitude = %f hPa (bucket: %d), duration = %f ms (bucket: %d).";

// Clamps to [low, high]; NaN passes unchanged (every comparison is false).
float ClampKeepingNan(float value, float low, float high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace

IpHealthClient::BaroPeak IpHealthClient::BaroPeak::FromBytes(const uint8_t* bytes) {
  BaroPeak peak;
  peak.magnitudeHpa = LoadF32(bytes);
  peak.durationMs = LoadF32(bytes + 4);
  return peak;
}

IpHealthClient::IpHealthClient(const ConstructionKey& key)
    : IpHealthClient(key, kDisplayStatePath) {}

IpHealthClient::IpHealthClient(const ConstructionKey& key, std::string displayStatePath)
    : NanoappClient(key, kNanoappId, kHostEndpointId),
      DisplayStateListener(std::move(displayStatePath)),
      min_log_magnitude_(0.0f),
      max_log_magnitude_(kLogOneFive),
      min_log_duration_(0.0f),
      max_log_duration_(kLogOnePointSixFive),
      is_nanoapp_enabled_(false) {}

IpHealthClient::~IpHealthClient() {
  // No notification may reach this object once its own part is going.
  stopDisplayStatePolling();
}

android::sp<IpHealthClient> IpHealthClient::create() {
  android::sp<IpHealthClient> client = NanoappClient::Make<IpHealthClient>();
  if (!client->ConnectToNanoapp()) return nullptr;
  return client;
}

void IpHealthClient::onNanoappConnected() {
  // A later connection tries again.
  const int error = startDisplayStatePolling();
  if (error != 0) {
    KOVA_LOGE("Failed to start the display state polling thread: thread constructor failed: %s",
              std::generic_category().message(error).c_str());
  }
}

void IpHealthClient::onDisplayStateChange(DisplayStateListener::DisplayState state) {
  enableNanoapp(state == DisplayStateListener::ON);
}

void IpHealthClient::enableNanoapp(bool enable) {
  if (enable == is_nanoapp_enabled_) return;
  KOVA_LOGI("%sabling ip_health nanoapp.", enable ? "En" : "Dis");
  if (!SendNanoappMessage(kSocketHostEndpointId, enable ? kMessageEnable : kMessageDisable, nullptr,
                          0)) {
    KOVA_LOGE("Failed to send %sABLE to ip_health nanoapp.", enable ? "EN" : "DIS");
    return;
  }
  KovaReporter::reportVendorAtom(createVendorAtom(kEnableAtomId, "", enable));
  is_nanoapp_enabled_ = enable;
}

void IpHealthClient::onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) {
  if (messageType == kMessageBaroPeak && message.size() >= BaroPeak::kSize) {
    const BaroPeak peak = BaroPeak::FromBytes(message.data());
    onBaroPeakMessage(&peak);
    return;
  }
  KOVA_LOGE("Unhandled nanoapp message type: %d", static_cast<int>(messageType));
}

void IpHealthClient::onBaroPeakMessage(const BaroPeak* peak) const {
  const int magnitudeBucket = magnitudeBucketId(peak->magnitudeHpa);
  const int durationBucket = durationBucketId(peak->durationMs);
  const kova::DecimalLine<kBaroPeakFormat> line(peak->magnitudeHpa, magnitudeBucket,
                                                peak->durationMs, durationBucket);
  KOVA_LOGI("%s", line.text());
  KovaReporter::reportVendorAtom(createVendorAtom(
      kBaroPeakAtomId, "", peak->magnitudeHpa, magnitudeBucket, peak->durationMs, durationBucket));
}

int IpHealthClient::magnitudeBucketId(float magnitudeHpa) const {
  const float clamped = ClampKeepingNan(magnitudeHpa, 0.0f, kMaxMagnitudeHpa);
  return getBucketId(log1pf(clamped), min_log_magnitude_, max_log_magnitude_, kBucketCount);
}

int IpHealthClient::durationBucketId(float durationMs) const {
  const float seconds = durationMs / kMillisecondsPerSecond;
  const float clamped = ClampKeepingNan(seconds, 0.0f, kMaxDurationSeconds);
  return getBucketId(log1pf(clamped), min_log_duration_, max_log_duration_, kBucketCount);
}

int IpHealthClient::getBucketId(float value, float min, float max, int count) const {
  // No buckets at all: nothing to choose (and count - 1 could overflow).
  if (count <= 0) return 0;
  const float q = ((value - min) * static_cast<float>(count)) / (max - min);
  const int32_t bucket = SaturatingFloatToInt32(floorf(q));
  if (bucket < 0) return 0;
  return bucket < count - 1 ? bucket : count - 1;
}
