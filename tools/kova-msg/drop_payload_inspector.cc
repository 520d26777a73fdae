#include "tools/kova-msg/drop_payload_inspector.h"

#include <optional>
#include <string>

#include "clients/drop_detect_client.h"
#include "clients/drop_event.h"
#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/captured_report_writer.h"

namespace kova {
namespace msg {

namespace {

void WriteAccel(const float accel[3], FieldWriter& writer) {
  writer.BeginList("accel", 3);
  for (int i = 0; i < 3; ++i) writer.Value("", FieldScalar::Float(accel[i]));
  writer.EndList();
}

void WriteDurations(uint64_t freeFallDurationNs, uint64_t impactDurationNs, FieldWriter& writer) {
  writer.Value("freeFallDurationNs", FieldScalar::Unsigned(freeFallDurationNs));
  writer.Value("impactDurationNs", FieldScalar::Unsigned(impactDurationNs));
}

void WriteFields(const DropEventPayloadV2& payload, FieldWriter& writer) {
  writer.Value("freeFallDurationNs", FieldScalar::Unsigned(payload.freeFallDurationNs));
  const float accel[3] = {payload.accel[0], payload.accel[1], payload.accel[2]};
  WriteAccel(accel, writer);
}

void WriteFields(const DropEventPayloadV3& payload, FieldWriter& writer) {
  WriteDurations(payload.freeFallDurationNs, payload.impactDurationNs, writer);
  const float accel[3] = {payload.accel[0], payload.accel[1], payload.accel[2]};
  WriteAccel(accel, writer);
}

void WriteFields(const DropEventPayloadV4& payload, FieldWriter& writer) {
  WriteDurations(payload.freeFallDurationNs, payload.impactDurationNs, writer);
  const float accel[3] = {payload.accel[0], payload.accel[1], payload.accel[2]};
  WriteAccel(accel, writer);
  writer.Value("hingeAngle", FieldScalar::Float(payload.hingeAngle));
}

// V5 and V6 share their fields up to jerkAutocorrelation.
template <class Payload>
void WriteExtendedFields(const Payload& payload, FieldWriter& writer) {
  WriteDurations(payload.freeFallDurationNs, payload.impactDurationNs, writer);
  const float accel[3] = {payload.accel[0], payload.accel[1], payload.accel[2]};
  WriteAccel(accel, writer);
  writer.Value("hingeAngle", FieldScalar::Float(payload.hingeAngle));
  writer.Value("softDropFlag", FieldScalar::Signed(payload.softDropFlag));
  writer.Value("accelVariance", FieldScalar::Float(payload.accelVariance));
  writer.Value("accelAutocorrelation", FieldScalar::Float(payload.accelAutocorrelation));
  writer.Value("jerkPeak", FieldScalar::Signed(payload.jerkPeak));
  writer.Value("jerkVariance", FieldScalar::Float(payload.jerkVariance));
  writer.Value("jerkAutocorrelation", FieldScalar::Float(payload.jerkAutocorrelation));
}

void WriteFields(const DropEventPayloadV5& payload, FieldWriter& writer) {
  WriteExtendedFields(payload, writer);
}

void WriteFields(const DropEventPayloadV6& payload, FieldWriter& writer) {
  WriteExtendedFields(payload, writer);
  writer.Value("algorithmVersion", FieldScalar::Signed(payload.algorithmVersion));
}

// Every field of the event in declaration order; compute()'s own noted.
void WriteEvent(const DropEvent& event, FieldWriter& writer) {
  const auto derived = [](FieldScalar value) { return value.WithNote("derived"); };
  writer.BeginObject("event");
  WriteAccel(event.accel, writer);
  writer.Value("freeFallDurationNs", FieldScalar::Unsigned(event.freeFallDurationNs));
  writer.Value("hasImpactDuration", FieldScalar::Bool(event.hasImpactDuration));
  writer.Value("impactDurationNs", FieldScalar::Unsigned(event.impactDurationNs));
  writer.Value("hingeAngle", FieldScalar::Float(event.hingeAngle));
  writer.Value("hasExtendedFeatures", FieldScalar::Bool(event.hasExtendedFeatures));
  writer.Value("softDropFlag", FieldScalar::Signed(event.softDropFlag));
  writer.Value("accelVariance", FieldScalar::Float(event.accelVariance));
  writer.Value("accelAutocorrelation", FieldScalar::Float(event.accelAutocorrelation));
  writer.Value("jerkPeak", FieldScalar::Signed(event.jerkPeak));
  writer.Value("jerkVariance", FieldScalar::Float(event.jerkVariance));
  writer.Value("jerkAutocorrelation", FieldScalar::Float(event.jerkAutocorrelation));
  writer.Value("confidencePercentage", derived(FieldScalar::Signed(event.confidencePercentage)));
  writer.Value("accelPeakMilliG", derived(FieldScalar::Signed(event.accelPeakMilliG)));
  writer.Value("freeFallDurationMs", derived(FieldScalar::Signed(event.freeFallDurationMs)));
  writer.Value("pitchDegrees", derived(FieldScalar::Float(event.pitchDegrees)));
  writer.Value("rollDegrees", derived(FieldScalar::Float(event.rollDegrees)));
  writer.Value("impactDurationMs", derived(FieldScalar::Signed(event.impactDurationMs)));
  writer.Value("hasAlgorithmVersion", FieldScalar::Bool(event.hasAlgorithmVersion));
  writer.Value("algorithmVersion", FieldScalar::Signed(event.algorithmVersion));
  writer.Value("isValid", derived(FieldScalar::Bool(event.isValid)));
  writer.EndObject();
}

template <class Payload>
PayloadOutcome InspectEvent(uint32_t messageType, const std::string& version,
                            const std::vector<uint8_t>& payload, FieldWriter& writer) {
  writer.Value("message_type", FieldScalar::Enum(messageType, "drop event " + version));
  writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
  if (payload.size() < Payload::kSize) {
    writer.Value("handling", FieldScalar::Text("dropped silently: a " + version +
                                               " drop event needs at least " +
                                               std::to_string(Payload::kSize) + " bytes"));
    return PayloadOutcome::kDropped;
  }
  const Payload decoded = Payload::FromBytes(payload.data());
  std::optional<DropEvent> event;
  const AtomCapture::Report report = AtomCapture::Run([&] {
    event.emplace(&decoded);
    DropDetectClient::reportDropEvent(*event);
  });
  std::string handling;
  if (!event->isValid) {
    handling = "ignored: the acceleration magnitude is 0, nothing is reported";
  } else {
    handling = report.atoms.empty() ? "nothing reported" : "reported as atom 100031";
  }
  handling += IgnoredBytesNote(payload.size(), Payload::kSize);
  writer.Value("handling", FieldScalar::Text(handling));
  writer.BeginObject("payload");
  WriteFields(decoded, writer);
  writer.EndObject();
  WriteEvent(*event, writer);
  WriteCapturedReport(report, writer);
  return report.atoms.empty() ? PayloadOutcome::kDropped : PayloadOutcome::kReported;
}

}  // namespace

PayloadOutcome DropPayloadInspector::Inspect(uint32_t messageType,
                                             const std::vector<uint8_t>& payload,
                                             FieldWriter& writer) {
  switch (messageType) {
    case 2:
    case 4: {
      const bool enabled = messageType == 2;
      writer.Value("message_type", FieldScalar::Enum(messageType, enabled ? "nanoapp enabled"
                                                                          : "nanoapp disabled"));
      writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
      writer.Value("handling", FieldScalar::Text("logged; nothing is reported"));
      return PayloadOutcome::kHandled;
    }
    case 6:
      return InspectEvent<DropEventPayloadV2>(messageType, "V2", payload, writer);
    case 7:
      return InspectEvent<DropEventPayloadV3>(messageType, "V3", payload, writer);
    case 8:
      return InspectEvent<DropEventPayloadV4>(messageType, "V4", payload, writer);
    case 9:
      return InspectEvent<DropEventPayloadV5>(messageType, "V5", payload, writer);
    case 10:
      return InspectEvent<DropEventPayloadV6>(messageType, "V6", payload, writer);
    default:
      writer.Value("message_type", FieldScalar::Enum(messageType, ""));
      writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
      writer.Value("handling", FieldScalar::Text("dropped: logged as an unhandled message type"));
      return PayloadOutcome::kDropped;
  }
}

}  // namespace msg
}  // namespace kova
