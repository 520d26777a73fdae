/*
 * Keeps an enabled flag that follows the host's latest enable or disable message, and sends
 * caller-supplied peak payloads as events.
 */
#include "sim/ip_health_nanoapp.h"

#include <utility>

#include "sim/nanoapp_payloads.h"

namespace kova {
namespace sim {

bool IpHealthNanoapp::SendPeak(std::vector<uint8_t> payload) {
  return SendEvent(true, nanoapp_message::kBaroPeak, std::move(payload));
}

std::map<uint32_t, std::string> IpHealthNanoapp::HostMessages() const {
  return {{kEnable, "enable"}, {kDisable, "disable"}};
}

// Other message types leave the flag unchanged; the body is ignored.
void IpHealthNanoapp::Handle(uint32_t messageType, const std::vector<uint8_t>&) {
  if (messageType == kEnable) enabled_ = true;
  if (messageType == kDisable) enabled_ = false;
}

}  // namespace sim
}  // namespace kova
