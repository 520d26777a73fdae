/*
 * Plays the nanoapp side of drop detection: it sends encoded drop events and acknowledges the
 * host's enable message.
 */
#include "sim/drop_detect_nanoapp.h"

#include <utility>

namespace kova {
namespace sim {

bool DropDetectNanoapp::SendDrop(int version, const DropEventFields& fields) {
  // The same version picks both encoding and message type, keeping them matched.
  return SendDropBytes(version, EncodeDropEvent(version, fields));
}

bool DropDetectNanoapp::SendDropBytes(int version, std::vector<uint8_t> payload) {
  return SendEvent(false, DropEventMessageType(version), std::move(payload));
}

std::map<uint32_t, std::string> DropDetectNanoapp::HostMessages() const {
  return {{kEnable, "enable"}};
}

void DropDetectNanoapp::Handle(uint32_t messageType, const std::vector<uint8_t>&) {
  // Other message types are ignored; a repeated enable is acknowledged again.
  if (messageType != kEnable) return;
  enabled_ = true;
  Send(nanoapp_message::kDropEnabled, {});
}

}  // namespace sim
}  // namespace kova
