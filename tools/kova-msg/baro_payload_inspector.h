// BaroPayloadInspector: an ip_health message as the library reads it. The
// message goes to an IpHealthClient of this process that was never connected
// (its display polling never starts), whose onNanoappMessage decides what to
// do with it; what it reports is collected by AtomCapture. A peak is also
// decoded with the library's BaroPeak::FromBytes and bucketed with the
// client's magnitudeBucketId and durationBucketId, to show the values that
// go into atom 100047.
//
// Fields written: "message_type" (named), "payload_size", "handling", for a
// peak "payload" (magnitude_hpa, duration_ms) and "buckets" (magnitude_bucket,
// duration_bucket, as kova-sim names the atom's values), then "atom" and
// "library_log".
//
// A class of static functions; Inspect runs on the caller's thread (see
// AtomCapture for what it shares with other calls).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kova-msg/field_writer.h"
#include "tools/kova-msg/payload_outcome.h"

namespace kova {
namespace msg {

class BaroPayloadInspector {
 public:
  BaroPayloadInspector() = delete;

  static PayloadOutcome Inspect(uint32_t messageType, const std::vector<uint8_t>& payload,
                                FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
