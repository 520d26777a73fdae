/*
 * Decides whether a buffer is a valid host message, words the refusal if it is not, and writes its
 * fields if it is. Check asks the library's verifier and calls RefusalExplainer only after a
 * failure; Refusal joins Check with RefusalLine. Write serves accepted buffers: it puts the host
 * client ID first and leaves the rest of the container to TypeTableWalker. It does not call Finish
 * itself, so the caller can still add fields after it.
 */
#include "tools/kova-msg/host_message_inspector.h"

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_common.h"
#include "chre/protocol/host_protocol_host.h"
#include "tools/kova-msg/type_table_walker.h"

namespace kova {
namespace msg {

std::optional<RefusalExplainer::Finding> HostMessageInspector::Check(
    const std::vector<uint8_t>& buffer) {
  if (chre::HostProtocolCommon::verifyMessage(buffer.data(), buffer.size())) return std::nullopt;
  return RefusalExplainer::Explain(buffer);
}

std::string HostMessageInspector::Refusal(const std::vector<uint8_t>& buffer) {
  const std::optional<RefusalExplainer::Finding> finding = Check(buffer);
  return finding ? RefusalLine(buffer, *finding) : std::string();
}

std::string HostMessageInspector::RefusalLine(const std::vector<uint8_t>& buffer,
                                              const RefusalExplainer::Finding& finding) {
  // This reason is used alone, without the byte count and the path.
  if (finding.check == "buffer_too_small") return "refused: " + finding.reason;
  const std::string size =
      std::to_string(buffer.size()) + (buffer.size() == 1 ? " byte" : " bytes");
  std::string line = "refused: the verifier does not accept these " + size + " as a host message: ";
  // An empty path would leave a stray ": " in front of the reason.
  if (!finding.path.empty()) line += finding.path + ": ";
  return line + finding.reason;
}

void HostMessageInspector::Write(const std::vector<uint8_t>& buffer, FieldWriter& writer) {
  uint16_t hostClientId = 0;
  chre::fbs::ChreMessage type = chre::fbs::ChreMessage::NONE;
  // Verifies again: nothing is read from a buffer that does not verify.
  if (!android::chre::HostProtocolHost::extractHostClientIdAndType(buffer.data(), buffer.size(),
                                                                   &hostClientId, &type)) {
    return;
  }
  writer.Value("host_client_id", FieldScalar::Unsigned(hostClientId));
  // The container's own fields, with its host address shown above.
  TypeTableWalker::WriteFields(flatbuffers::GetRoot<uint8_t>(buffer.data()),
                               chre::fbs::MessageContainerTypeTable(), writer, "host_address");
}

}  // namespace msg
}  // namespace kova
