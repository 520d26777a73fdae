#include "tools/kova-msg/host_message_inspector.h"

#include <cstring>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_common.h"
#include "chre/protocol/host_protocol_host.h"
#include "tools/kova-msg/type_table_walker.h"

namespace kova {
namespace msg {

namespace {

std::string Refusal(const std::vector<uint8_t>& buffer) {
  const std::string size =
      std::to_string(buffer.size()) + (buffer.size() == 1 ? " byte" : " bytes");
  if (buffer.size() <= 4) {
    return "refused: " + size + " cannot hold a host message (more than 4 are needed)";
  }
  std::string text = "refused: the verifier does not accept these " + size + " as a host message";
  uint32_t rootOffset;
  memcpy(&rootOffset, buffer.data(), sizeof rootOffset);
  rootOffset = flatbuffers::EndianScalar(rootOffset);
  if (rootOffset >= buffer.size()) {
    text += " (its root offset " + std::to_string(rootOffset) + " lies outside the buffer)";
  }
  return text;
}

}  // namespace

bool HostMessageInspector::Check(const std::vector<uint8_t>& buffer, std::string* refusal) {
  if (chre::HostProtocolCommon::verifyMessage(buffer.data(), buffer.size())) return true;
  *refusal = Refusal(buffer);
  return false;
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
