// Byte-exact payloads of the messages that the simulated nanoapps send: drop
// events V2 to V6 built from named fields, barometric peaks and motion-state
// events. Each is encoded from its nanoapp's payload table
// (tools/payloads/payload_table.h), packed and little-endian, as the
// nanoapps send them. Shared by the simulated device, the tests and the fuzz
// seeds.
//
// Plain functions and value types; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/payloads/payload_table.h"

namespace kova {
namespace engine {

// Message types that the nanoapps send.
namespace nanoapp_message {
// drop_detect.
inline constexpr uint32_t kDropEnabled = 2;
inline constexpr uint32_t kDropDisabled = 4;
inline constexpr uint32_t kDropEventV2 = 6;  // V3..V6 follow as 7..10
// ip_health.
inline constexpr uint32_t kBaroPeak = 3;
// ar_bridge.
inline constexpr uint32_t kMotionFeatureDisabled = 2;
inline constexpr uint32_t kMotionFeatureEnabled = 3;
inline constexpr uint32_t kMotionEvent = 4;
}  // namespace nanoapp_message

// Every field of every drop event version; a version encodes the fields that
// it carries and ignores the others. Named in the table as scenarios name
// them: free_fall_ns, impact_ns, accel, hinge, soft_drop...
struct DropEventFields {
  uint64_t freeFallDurationNs = 0;
  uint64_t impactDurationNs = 0;  // V3 and later
  float accel[3] = {0.0f, 0.0f, 9.8f};
  float hingeAngle = 0.0f;   // V4 and later
  int32_t softDropFlag = 0;  // V5 and later
  float accelVariance = 0.0f;
  float accelAutocorrelation = 0.0f;
  int32_t jerkPeak = 0;
  float jerkVariance = 0.0f;
  float jerkAutocorrelation = 0.0f;
  int32_t algorithmVersion = 0;  // V6
};

inline constexpr int kMinDropEventVersion = 2;
inline constexpr int kMaxDropEventVersion = 6;

// The payload size of a drop event version (20, 28, 32, 56, 60), 0 for a
// version outside 2..6.
size_t DropEventSize(int version);
// The message type of a drop event version (6..10), 0 outside 2..6.
uint32_t DropEventMessageType(int version);
// The payload of drop event `version` (2..6); empty for any other version.
std::vector<uint8_t> EncodeDropEvent(int version, const DropEventFields& fields);
// The same fields by their names in drop_detect's payload table.
payloads::PayloadValues DropEventValues(const DropEventFields& fields);

// An 8-byte barometric peak: magnitude in hPa, duration in milliseconds.
std::vector<uint8_t> EncodeBaroPeak(float magnitudeHpa, float durationMs);

// A 16-byte motion-state event.
std::vector<uint8_t> EncodeMotionEvent(int32_t motionState, int64_t motionDetail,
                                       uint32_t wakeupCount);

}  // namespace engine
}  // namespace kova
