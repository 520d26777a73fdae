// MotionPayloadInspector: an ar_bridge message as the library reads it.
// Motion-state events (type 4) are decoded with the library's
// MotionStateEventPayload::FromBytes and then handed, as the whole message,
// to a MotionStateDetectClient of this process that was never connected:
// what it reports (through AtomCapture) is what a client in a fresh window
// reports. A client further into its window counts earlier wake-ups too, so
// at the daily limit it reports state 0 and disables the feature instead.
//
// "handling" says which the atom shows: the event's state, or state 0 when
// the event's own wake-ups reach the limit (the client's warning in the log
// tells).
//
// Fields written: "message_type" (named), "payload_size", "handling", and for
// an event: "payload" (state, detail, wakeups; when long enough to decode),
// "atom", "library_log".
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

class MotionPayloadInspector {
 public:
  MotionPayloadInspector() = delete;

  static PayloadOutcome Inspect(uint32_t messageType, const std::vector<uint8_t>& payload,
                                FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
