/*
 * Encodes drop events, barometric peaks and motion events by naming each value and letting the
 * nanoapp's payload table lay out the bytes. The drop functions take a version, which selects the
 * layout, size and message type; the other two encode version 1 of their tables.
 */
#include "tools/kova-sim/engine/nanoapp_payloads.h"

namespace kova {
namespace engine {
namespace {

using payloads::FieldValue;
using payloads::PayloadMessage;
using payloads::PayloadTable;

const PayloadTable& DropDetect() { return PayloadTable::Named("drop_detect"); }

}  // namespace

size_t DropEventSize(int version) { return DropDetect().Size(version); }

uint32_t DropEventMessageType(int version) {
  const PayloadMessage* message = DropDetect().ByVersion(version);
  // 0 stands for "no such version", so callers that can get one must test for it.
  return message != nullptr ? message->type : 0;
}

// Lists each field whatever the version; the table picks those it carries. A name here must equal
// the one in the table, and a new field also needs a row in the parser's kDropFields to be
// settable from a scenario.
payloads::PayloadValues DropEventValues(const DropEventFields& fields) {
  return {
      {"free_fall_ns", FieldValue::Unsigned(fields.freeFallDurationNs)},
      {"impact_ns", FieldValue::Unsigned(fields.impactDurationNs)},
      {"accel", FieldValue::Floats(fields.accel[0], fields.accel[1], fields.accel[2])},
      {"hinge", FieldValue::Float(fields.hingeAngle)},
      {"soft_drop", FieldValue::Signed(fields.softDropFlag)},
      {"accel_variance", FieldValue::Float(fields.accelVariance)},
      {"accel_autocorrelation", FieldValue::Float(fields.accelAutocorrelation)},
      {"jerk_peak", FieldValue::Signed(fields.jerkPeak)},
      {"jerk_variance", FieldValue::Float(fields.jerkVariance)},
      {"jerk_autocorrelation", FieldValue::Float(fields.jerkAutocorrelation)},
      {"algorithm", FieldValue::Signed(fields.algorithmVersion)},
  };
}

std::vector<uint8_t> EncodeDropEvent(int version, const DropEventFields& fields) {
  return DropDetect().Encode(version, DropEventValues(fields));
}

std::vector<uint8_t> EncodeBaroPeak(float magnitudeHpa, float durationMs) {
  return PayloadTable::Named("ip_health")
      .Encode(1, {{"magnitude_hpa", FieldValue::Float(magnitudeHpa)},
                  {"duration_ms", FieldValue::Float(durationMs)}});
}

std::vector<uint8_t> EncodeMotionEvent(int32_t motionState, int64_t motionDetail,
                                       uint32_t wakeupCount) {
  // Packed, the three fields take 4 + 8 + 4 = 16 bytes.
  return PayloadTable::Named("ar_bridge")
      .Encode(1, {{"state", FieldValue::Signed(motionState)},
                  {"detail", FieldValue::Signed(motionDetail)},
                  {"wakeups", FieldValue::Unsigned(wakeupCount)}});
}

}  // namespace engine
}  // namespace kova
