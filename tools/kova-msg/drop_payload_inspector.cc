/*
 * Shows what the library does with one drop_detect message by running the library's own code on
 * it. Inspect picks the payload struct by message type; InspectEvent then checks the size, decodes
 * the bytes, and builds and reports the event under AtomCapture. The handling text and the outcome
 * depend on what was captured, so both come after the run. Messages that are not drop events, or
 * are too short to decode, get just their type, size and handling.
 */
#include "tools/kova-msg/drop_payload_inspector.h"

#include <optional>
#include <string>

#include "clients/drop_detect_client.h"
#include "clients/drop_event.h"
#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/captured_report_writer.h"
#include "tools/kova-msg/payload_layouts.h"

namespace kova {
namespace msg {

namespace {

// The caller must pass at least three floats: the language ignores the bound in the parameter,
// which is really a pointer.
void WriteAccel(const float accel[3], FieldWriter& writer) {
  writer.BeginList("accel", 3);
  for (int i = 0; i < 3; ++i) writer.Value("", FieldScalar::Float(accel[i]));
  writer.EndList();
}

// Every field of the event in declaration order; compute()'s own noted.
void WriteEvent(const DropEvent& event, FieldWriter& writer) {
  // Returns a FieldScalar by value, so the reference that WithNote gives to the parameter is
  // copied before the parameter ends.
  const auto derived = [](FieldScalar value) { return value.WithNote("derived"); };
  writer.BeginObject("event");
  WriteAccel(event.accel, writer);
  writer.Value("free_fall_ns", FieldScalar::Unsigned(event.freeFallDurationNs));
  // A value that has a flag is written even when the flag is false, so a reader must look at both
  // fields.
  writer.Value("has_impact_duration", FieldScalar::Bool(event.hasImpactDuration));
  writer.Value("impact_ns", FieldScalar::Unsigned(event.impactDurationNs));
  writer.Value("hinge", FieldScalar::Float(event.hingeAngle));
  writer.Value("has_extended_features", FieldScalar::Bool(event.hasExtendedFeatures));
  writer.Value("soft_drop", FieldScalar::Signed(event.softDropFlag));
  writer.Value("accel_variance", FieldScalar::Float(event.accelVariance));
  writer.Value("accel_autocorrelation", FieldScalar::Float(event.accelAutocorrelation));
  writer.Value("jerk_peak", FieldScalar::Signed(event.jerkPeak));
  writer.Value("jerk_variance", FieldScalar::Float(event.jerkVariance));
  writer.Value("jerk_autocorrelation", FieldScalar::Float(event.jerkAutocorrelation));
  writer.Value("confidence", derived(FieldScalar::Signed(event.confidencePercentage)));
  writer.Value("accel_peak_mg", derived(FieldScalar::Signed(event.accelPeakMilliG)));
  writer.Value("free_fall_ms", derived(FieldScalar::Signed(event.freeFallDurationMs)));
  writer.Value("pitch", derived(FieldScalar::Float(event.pitchDegrees)));
  writer.Value("roll", derived(FieldScalar::Float(event.rollDegrees)));
  writer.Value("impact_ms", derived(FieldScalar::Signed(event.impactDurationMs)));
  writer.Value("has_algorithm_version", FieldScalar::Bool(event.hasAlgorithmVersion));
  writer.Value("algorithm", FieldScalar::Signed(event.algorithmVersion));
  writer.Value("is_valid", derived(FieldScalar::Bool(event.isValid)));
  writer.EndObject();
}

// Payload must offer kSize and FromBytes, and DropEvent must be constructible from a pointer to
// it. The version is used only in the texts.
template <class Payload>
PayloadOutcome InspectEvent(uint32_t messageType, const std::string& version,
                            const std::vector<uint8_t>& payload, FieldWriter& writer) {
  writer.Value("message_type", FieldScalar::Enum(messageType, "drop event " + version));
  writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
  // Must come before FromBytes, which gets a bare pointer and cannot tell how many bytes follow. A
  // payload of exactly kSize bytes passes; one byte fewer is dropped.
  if (payload.size() < Payload::kSize) {
    writer.Value("handling", FieldScalar::Text("dropped silently: a " + version +
                                               " drop event needs at least " +
                                               std::to_string(Payload::kSize) + " bytes"));
    return PayloadOutcome::kDropped;
  }
  const Payload decoded = Payload::FromBytes(payload.data());
  // Optional so that the event can be constructed inside the captured run, where log lines from
  // its constructor are collected too, and still be read after the run.
  std::optional<DropEvent> event;
  const AtomCapture::Report report = AtomCapture::Run([&] {
    event.emplace(&decoded);
    DropDetectClient::reportDropEvent(*event);
  });
  std::string handling;
  // Validity is tested before the atoms, so that an ignored event gets its specific reason instead
  // of the general "nothing reported".
  if (!event->isValid) {
    handling = "ignored: the acceleration magnitude is 0, nothing is reported";
  } else {
    handling = report.atoms.empty() ? "nothing reported" : "reported as atom 100031";
  }
  // The size check above ensures that the payload is at least kSize bytes long here.
  handling += IgnoredBytesNote(payload.size(), Payload::kSize);
  writer.Value("handling", FieldScalar::Text(handling));
  PayloadLayouts::WritePayload(DropDetectClient::kNanoappId, messageType, payload, writer);
  WriteEvent(*event, writer);
  WriteCapturedReport(report, writer);
  // The outcome follows the captured atoms, not isValid: a valid event for which no atom was
  // captured also counts as dropped.
  return report.atoms.empty() ? PayloadOutcome::kDropped : PayloadOutcome::kReported;
}

}  // namespace

PayloadOutcome DropPayloadInspector::Inspect(uint32_t messageType,
                                             const std::vector<uint8_t>& payload,
                                             FieldWriter& writer) {
  switch (messageType) {
    // The two types differ only in their name: 2 makes enabled true, 4 makes it false. The payload
    // is not decoded, so its size does not affect the handling.
    case 2:
    case 4: {
      const bool enabled = messageType == 2;
      writer.Value("message_type", FieldScalar::Enum(messageType, enabled ? "nanoapp enabled"
                                                                          : "nanoapp disabled"));
      writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
      writer.Value("handling", FieldScalar::Text("logged; nothing is reported"));
      return PayloadOutcome::kHandled;
    }
    // The payload version is the message type less four: 6 is V2 and 10 is V6. Keep struct and
    // text in step in each case, as InspectEvent does not compare them.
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
