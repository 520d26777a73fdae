// PayloadLayouts: the byte layout of every nanoapp payload that the library
// decodes (drop_detect's drop events V2 to V6, ip_health's barometric peak,
// ar_bridge's motion-state event), for "kova-msg layouts", and the decoded
// fields that "payload" writes. Both come from the nanoapps' payload tables
// (tools/payloads/payload_table.h). Fields are named as kova-sim's scenarios
// name them; payloads are packed and little-endian. kova_msg_output_test
// checks each field against what the library decodes from its offset.
//
// Constant tables; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

class PayloadLayouts {
 public:
  PayloadLayouts() = delete;

  struct Field {
    size_t offset;
    size_t width;      // bytes
    const char* type;  // "uint64", "int32", "float", "float[3]"...
    const char* name;
    const char* unit;  // "" when none
  };

  struct Layout {
    const char* nanoapp;
    uint64_t nanoappId;
    uint32_t messageType;
    const char* message;  // "drop event V2"
    size_t size;          // the least that the library decodes
    std::vector<Field> fields;
  };

  static const std::vector<Layout>& All();

  // As a table per payload:
  //   drop_detect (0x5A656E7472001010) type 6: drop event V2, 20 bytes
  //     offset  width  type      field          unit
  //          0      8  uint64    free_fall_ns   ns
  // Only the nanoapp `nanoappId` when it is not 0; a nanoapp without
  // payloads, asked for alone, as
  //   structural_health (0x5A656E7472001059): sends no payloads
  static void WriteText(uint64_t nanoappId, std::ostream& out);
  // "layouts": a list of objects with "nanoapp", "nanoapp_id",
  // "message_type", "message", "size" and "fields" (each with "offset",
  // "width", "type", "field", "unit").
  static void Write(uint64_t nanoappId, FieldWriter& writer);

  // "payload": an object of the fields of the `messageType` payload of
  // `nanoappId`, in their order, read as its table lays them out.
  // REQUIRES: the table has the message and `payload` holds at least
  // its size.
  static void WritePayload(uint64_t nanoappId, uint32_t messageType,
                           const std::vector<uint8_t>& payload, FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
