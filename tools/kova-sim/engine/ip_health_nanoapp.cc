/*
 * Tracks whether the simulated nanoapp is on from the host messages it handles, and works out how
 * many atoms a message in either direction yields.
 */
#include "tools/kova-sim/engine/ip_health_nanoapp.h"

#include <utility>

#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/payloads/payload_table.h"

namespace kova {
namespace engine {

bool IpHealthNanoapp::SendPeak(std::vector<uint8_t> payload) {
  return SendEvent(true, nanoapp_message::kBaroPeak, std::move(payload));
}

uint64_t IpHealthNanoapp::AtomsForEvent(uint32_t messageType,
                                        const std::vector<uint8_t>& payload) const {
  // The limit is the table's size for version 1: a shorter peak counts 0 atoms, a longer one still
  // 1.
  const size_t peakSize = payloads::PayloadTable::Named("ip_health").Size(1);
  return messageType == nanoapp_message::kBaroPeak && payload.size() >= peakSize ? 1 : 0;
}

uint64_t IpHealthNanoapp::AtomsForHostMessage(uint32_t messageType) const {
  return messageType == kEnable || messageType == kDisable ? 1 : 0;
}

std::map<uint32_t, std::string> IpHealthNanoapp::HostMessages() const {
  return {{kEnable, "enable"}, {kDisable, "disable"}};
}

// Any other type leaves enabled_ unchanged, and a repeated one changes nothing.
void IpHealthNanoapp::Handle(uint32_t messageType, const std::vector<uint8_t>&) {
  if (messageType == kEnable) enabled_ = true;
  if (messageType == kDisable) enabled_ = false;
}

}  // namespace engine
}  // namespace kova
