// DropPayloadInspector: a drop_detect message as the library reads it. Drop
// events (types 6 to 10, payload versions V2 to V6) are decoded with the
// library's DropEventPayloadVn::FromBytes and turned into a DropEvent, whose
// constructor runs compute(), and handed to DropDetectClient::reportDropEvent,
// whose atom and log lines AtomCapture collects. Messages shorter than the
// version's kSize are dropped silently by the library, and so reported here.
//
// Fields written: "message_type" (named), "payload_size", "handling" (what
// the library does, in words), and for a drop event long enough to decode:
// "payload" (the decoded fields, named as kova-sim's scenarios name them:
// free_fall_ns, impact_ns, accel, hinge, soft_drop...), "event" (every
// DropEvent field in snake case, derived ones noted), "atom" (atom 100031,
// WriteAtom; absent when the event is not valid) and "library_log".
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

class DropPayloadInspector {
 public:
  DropPayloadInspector() = delete;

  static PayloadOutcome Inspect(uint32_t messageType, const std::vector<uint8_t>& payload,
                                FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
