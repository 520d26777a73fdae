// StructuralHealthPayloadInspector: a structural_health message as the
// library reads it. The nanoapp sends the host nothing that the client
// expects: every message goes to a StructuralHealthClient of this process
// that was never connected (so its flush poller never starts), which logs
// it and drops it; AtomCapture collects the log.
//
// Fields written: "message_type" (a number: the client names none),
// "payload_size", "handling", "atom" (always null) and "library_log".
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

class StructuralHealthPayloadInspector {
 public:
  StructuralHealthPayloadInspector() = delete;

  static PayloadOutcome Inspect(uint32_t messageType, const std::vector<uint8_t>& payload,
                                FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
