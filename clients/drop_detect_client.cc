/*
 * Turns drop_detect messages into log lines and vendor atoms. A successful connection leads to
 * ENABLE being sent; later messages arrive in onNanoappMessage, whose switch picks the payload
 * layout from the message type. HandleDropEvent then checks the length, decodes the bytes and
 * builds a DropEvent, whose constructor derives the reported values. The result goes to the static
 * reportDropEvent, so no client instance is involved after the switch.
 */
#include "clients/drop_detect_client.h"

#include "clients/saturating_float_to_int32.h"
#include "common/kova_log.h"
#include "reporting/kova_reporter.h"
#include "reporting/vendor_atom_builders.h"

namespace {

using android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom;
using android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;

constexpr int kDropAtomId = 100031;

// The atom's values 11 to 16 for events without extended features.
constexpr float kNoAccelVariance = -1.0f;

// Decodes a drop event of payload type `Payload` from the start of `message`
// and reports it; a message shorter than the payload is dropped silently.
template <class Payload>
void HandleDropEvent(const std::vector<uint8_t>& message) {
  // This check must precede FromBytes, which reads kSize bytes without looking at the vector's
  // length. Extra trailing bytes are accepted and ignored: for V2, 19 bytes are dropped while 24
  // are decoded from the first 20.
  if (message.size() < Payload::kSize) return;
  const Payload payload = Payload::FromBytes(message.data());
  // The payload type selects the matching DropEvent constructor, which has already run compute()
  // when it returns.
  const DropEvent event(&payload);
  DropDetectClient::reportDropEvent(event);
}

}  // namespace

DropDetectClient::DropDetectClient(const ConstructionKey& key)
    : NanoappClient(key, kNanoappId, kHostEndpointId) {}

DropDetectClient::~DropDetectClient() = default;

android::sp<DropDetectClient> DropDetectClient::create() {
  android::sp<DropDetectClient> client = NanoappClient::Make<DropDetectClient>();
  // On failure the local handle releases its reference on return, so the caller has nothing to
  // clean up.
  if (!client->ConnectToNanoapp()) return nullptr;
  return client;
}

void DropDetectClient::onNanoappConnected() {
  KOVA_LOGI("Enabling drop_detect nanoapp.");
  // A failed send is only logged and no flag records it, so ENABLE goes out again only when this
  // callback next runs.
  if (!SendNanoappMessage(kSocketHostEndpointId, kMessageEnable, nullptr, 0)) {
    KOVA_LOGE("Failed to send ENABLE to drop_detect nanoapp.");
  }
}

void DropDetectClient::onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) {
  switch (messageType) {
    case kMessageEnabled:
      KOVA_LOGI("drop_detect nanoapp enabled.");
      break;
    case kMessageDisabled:
      KOVA_LOGI("drop_detect nanoapp disabled.");
      break;
    case kMessageDropV2:
      HandleDropEvent<DropEventPayloadV2>(message);
      break;
    case kMessageDropV3:
      HandleDropEvent<DropEventPayloadV3>(message);
      break;
    case kMessageDropV4:
      HandleDropEvent<DropEventPayloadV4>(message);
      break;
    case kMessageDropV5:
      HandleDropEvent<DropEventPayloadV5>(message);
      break;
    case kMessageDropV6:
      HandleDropEvent<DropEventPayloadV6>(message);
      break;
    default:
      KOVA_LOGE("Unhandled nanoapp message type: %d", static_cast<int>(messageType));
      break;
  }
}

void DropDetectClient::reportDropEvent(const DropEvent& event) {
  // An event with zero magnitude has no derived values, so it produces neither log lines nor an
  // atom.
  if (!event.isValid) return;

  // V2 and V3 events carry no angle, so kNoHingeAngle passes through here and is reported as -360.
  const int hingeAngle = SaturatingFloatToInt32(event.hingeAngle);
  KOVA_LOGI(" - confidence_percentage: %d", event.confidencePercentage);
  KOVA_LOGI(" - accel_peak: %d milli-g", event.accelPeakMilliG);
  KOVA_LOGI(" - freeFallDuration: %d ms", event.freeFallDurationMs);
  KOVA_LOGI(" - pitch: %f degrees", static_cast<double>(event.pitchDegrees));
  KOVA_LOGI(" - roll: %f degrees", static_cast<double>(event.rollDegrees));
  KOVA_LOGI(" - soft drop flag: %d", event.softDropFlag);
  KOVA_LOGI(" - hinge angle: %d degrees", hingeAngle);

  int impactDurationMs = 0;
  int jerkPeak = 0;
  // DropEvent holds 0 in accelVariance when the payload has none, so copying that field
  // unconditionally would report 0 instead of -1.
  float accelVariance = kNoAccelVariance;
  float jerkVariance = 0.0f;
  float accelAutocorrelation = 0.0f;
  float jerkAutocorrelation = 0.0f;
  int algorithmVersion = 0;
  if (event.hasExtendedFeatures) {
    // Only V6 sets this flag; a V5 event has the extended features but reports algorithm version
    // 0.
    if (event.hasAlgorithmVersion) {
      KOVA_LOGI(" - algorithm version: %d", event.algorithmVersion);
      algorithmVersion = event.algorithmVersion;
    }
    KOVA_LOGI(" - impact duration : %d ms", event.impactDurationMs);
    KOVA_LOGI(" - accel variance: %f", static_cast<double>(event.accelVariance));
    KOVA_LOGI(" - accel autocorrelation: %f", static_cast<double>(event.accelAutocorrelation));
    KOVA_LOGI(" - jerk_peak: %d milli-g-millis", event.jerkPeak);
    KOVA_LOGI(" - jerk variance: %f", static_cast<double>(event.jerkVariance));
    KOVA_LOGI(" - jerk autocorrelation: %f", static_cast<double>(event.jerkAutocorrelation));
    impactDurationMs = event.impactDurationMs;
    jerkPeak = event.jerkPeak;
    accelVariance = event.accelVariance;
    jerkVariance = event.jerkVariance;
    accelAutocorrelation = event.accelAutocorrelation;
    jerkAutocorrelation = event.jerkAutocorrelation;
  }

  // Values 6 to 8 have no source in the event and are always 0, false, 0.
  // The four floats go in the atom's own order, which differs from the log's.
  KovaReporter::reportVendorAtom(
      createVendorAtom(kDropAtomId, "", event.confidencePercentage, event.accelPeakMilliG,
                       event.freeFallDurationMs, event.pitchDegrees, event.rollDegrees, 0, false, 0,
                       event.softDropFlag, hingeAngle, impactDurationMs, jerkPeak, accelVariance,
                       jerkVariance, accelAutocorrelation, jerkAutocorrelation, algorithmVersion));
}
