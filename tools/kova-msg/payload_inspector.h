// PayloadInspector: the "payload" of kova-msg. It names the nanoapps that the
// library serves and hands a message of one of them to that nanoapp's
// inspector, which decodes it with the library's own code and writes what
// the library would do with it.
//
// Fields written: "nanoapp" (its name), "nanoapp_id", then the nanoapp
// inspector's fields (DropPayloadInspector, BaroPayloadInspector,
// MotionPayloadInspector, StructuralHealthPayloadInspector). The nanoapps
// are those of the payload tables (tools/payloads/payload_table.h).
//
// A class of static functions. Inspect runs library code on the caller's
// thread through AtomCapture, which serialises concurrent calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"
#include "tools/kova-msg/payload_outcome.h"

namespace kova {
namespace msg {

class PayloadInspector {
 public:
  PayloadInspector() = delete;

  // Finds a nanoapp by name ("drop_detect", "ip_health", "ar_bridge",
  // "structural_health") or by
  // ID (0x-prefixed hex or decimal). False for any other text.
  static bool FindNanoapp(const std::string& text, uint64_t* nanoappId);

  // The names, for usage and error texts: "drop_detect, ip_health,
  // ar_bridge, structural_health".
  static std::string NanoappNames();

  // REQUIRES: FindNanoapp returned `nanoappId`.
  static PayloadOutcome Inspect(uint64_t nanoappId, uint32_t messageType,
                                const std::vector<uint8_t>& payload, FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
