// HostMessageInspector: the "decode" of kova-msg. It passes a buffer to the
// library's own verifier (chre::HostProtocolCommon::verifyMessage) and reads
// the host client ID with HostProtocolHost's extractHostClientIdAndType; only
// a buffer that verifies is walked. For one that does not, RefusalExplainer
// says which check failed.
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
#include <optional>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"
#include "tools/kova-msg/refusal_explainer.h"

namespace kova {
namespace msg {

class HostMessageInspector {
 public:
  HostMessageInspector() = delete;

  // None if the library's verifier accepts `buffer`; otherwise why not.
  static std::optional<RefusalExplainer::Finding> Check(const std::vector<uint8_t>& buffer);

  // The refusal as one line: "refused: the verifier does not accept these
  // 12 bytes as a host message: message.nanoapps: ...".
  static std::string RefusalLine(const std::vector<uint8_t>& buffer,
                                 const RefusalExplainer::Finding& finding);
  // Check() and RefusalLine() in one: "" when the verifier accepts `buffer`.
  static std::string Refusal(const std::vector<uint8_t>& buffer);

  // Writes the message in `buffer` to `writer`.
  // REQUIRES: Check(buffer) returned none.
  static void Write(const std::vector<uint8_t>& buffer, FieldWriter& writer);
};

}  // namespace msg
}  // namespace kova
