// HostMessageInspector: the "decode" of kova-msg. It passes a buffer to the
// library's own verifier (chre::HostProtocolCommon::verifyMessage) and reads
// the host client ID with HostProtocolHost's extractHostClientIdAndType; only
// a buffer that verifies is walked.
//
// Fields written, in order: "host_client_id"; "message_type", the union type
// by name as in flatc's JSON ("NanoappMessage"; the bare number for a type
// that the schema does not know, "NONE" for 0); "message", every field of the
// member (TypeTableWalker), or absent when the member is not read (type 0, or
// a type that the schema does not know).
//
// A class of static functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

class HostMessageInspector {
 public:
  HostMessageInspector() = delete;

  // True if the library's verifier accepts `buffer`; otherwise false, with
  // `refusal` set to a line saying so.
  static bool Check(const std::vector<uint8_t>& buffer, std::string* refusal);

  // Writes the message in `buffer` to `writer`.
  // REQUIRES: Check(buffer) returned true.
  static void Write(const std::vector<uint8_t>& buffer, FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
