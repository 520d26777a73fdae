/*
 * Turns a user's text into a nanoapp ID and routes a message to the inspector for that ID.
 * FindNanoapp accepts IDs that have a payload table, which is what Inspect expects to be given.
 * Inspect writes the nanoapp's name and ID before it routes, so they come ahead of the chosen
 * inspector's fields.
 */
#include "tools/kova-msg/payload_inspector.h"

#include <cerrno>
#include <cstdlib>

#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"
#include "clients/structural_health_client.h"
#include "tools/kova-msg/baro_payload_inspector.h"
#include "tools/kova-msg/drop_payload_inspector.h"
#include "tools/kova-msg/motion_payload_inspector.h"
#include "tools/kova-msg/structural_health_payload_inspector.h"
#include "tools/payloads/payload_table.h"

namespace kova {
namespace msg {

namespace {

using payloads::PayloadTable;

constexpr uint64_t kArBridgeId = MotionStateDetectClient::kNanoappId;

// Reads hex after 0x, otherwise decimal: "0x10" gives 16 and "010" gives 10. A bare "0x" is read
// as decimal, stops at the x and is refused.
bool ParseId(const std::string& text, uint64_t* id) {
  // strtoull takes a sign itself and would turn "-1" into the largest value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoull sets errno on overflow but does not clear it on success, so an old error would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text.c_str(), &end, isHex ? 16 : 10);
  // Text left after the digits, as in "12z", refuses the whole input.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *id = value;
  return true;
}

}  // namespace

bool PayloadInspector::FindNanoapp(const std::string& text, uint64_t* nanoappId) {
  if (const PayloadTable* table = PayloadTable::Find(text)) {
    *nanoappId = table->nanoappId();
    return true;
  }
  uint64_t id = 0;
  // A well-formed number without a payload table is refused too, and `nanoappId` stays unchanged.
  if (!ParseId(text, &id) || PayloadTable::ById(id) == nullptr) return false;
  *nanoappId = id;
  return true;
}

std::string PayloadInspector::NanoappNames() {
  std::string names;
  for (const PayloadTable& table : PayloadTable::All()) {
    if (!names.empty()) names += ", ";
    names += table.nanoapp();
  }
  return names;
}

PayloadOutcome PayloadInspector::Inspect(uint64_t nanoappId, uint32_t messageType,
                                         const std::vector<uint8_t>& payload, FieldWriter& writer) {
  const PayloadTable* table = PayloadTable::ById(nanoappId);
  writer.Value("nanoapp", FieldScalar::Text(table != nullptr ? table->nanoapp() : ""));
  writer.Value("nanoapp_id", FieldScalar::Id(nanoappId));
  switch (nanoappId) {
    case DropDetectClient::kNanoappId:
      return DropPayloadInspector::Inspect(messageType, payload, writer);
    case IpHealthClient::kNanoappId:
      return BaroPayloadInspector::Inspect(messageType, payload, writer);
    case kArBridgeId:
      return MotionPayloadInspector::Inspect(messageType, payload, writer);
    case StructuralHealthClient::kNanoappId:
      return StructuralHealthPayloadInspector::Inspect(messageType, payload, writer);
    default:
      // Reached by an ID that has no case above, even if it has a payload table.
      writer.Value("handling", FieldScalar::Text("no inspector for this nanoapp"));
      return PayloadOutcome::kDropped;
  }
}

}  // namespace msg
}  // namespace kova
