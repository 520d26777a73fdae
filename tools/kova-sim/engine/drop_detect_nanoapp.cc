/*
 * Sends drop events of a chosen payload version and works out from a payload's bytes whether it
 * should yield an atom. Sending doesn't look at the enabled flag, which the host's enable message
 * sets before it is answered.
 */
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"

#include <cstring>
#include <utility>

namespace kova {
namespace sim {

bool DropDetectNanoapp::SendDrop(int version, const DropEventFields& fields) {
  return SendDropBytes(version, EncodeDropEvent(version, fields));
}

bool DropDetectNanoapp::SendDropBytes(int version, std::vector<uint8_t> payload) {
  return SendEvent(false, DropEventMessageType(version), std::move(payload));
}

uint64_t DropDetectNanoapp::AtomsForEvent(uint32_t messageType,
                                          const std::vector<uint8_t>& payload) const {
  // Lower types must leave here, since the unsigned subtraction below would wrap.
  if (messageType < nanoapp_message::kDropEventV2) return 0;
  const int version =
      static_cast<int>(messageType - nanoapp_message::kDropEventV2) + kMinDropEventVersion;
  const size_t size = DropEventSize(version);
  if (size == 0 || payload.size() < size) return 0;
  // The acceleration follows the free-fall duration (V2) or the impact
  // duration (V3 on); a vector of three zeros makes no event.
  const size_t accel = version == 2 ? 8 : 16;
  // Each component is four little-endian bytes: from V3 on, the second one starts at payload[20].
  for (size_t i = 0; i < 3; ++i) {
    float component = 0;
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k)
      bits |= static_cast<uint32_t>(payload[accel + 4 * i + k]) << (8 * k);
    memcpy(&component, &bits, sizeof(component));
    // One nonzero component is enough; -0.0 counts as zero, while NaN counts as nonzero.
    if (component != 0.0f) return 1;
  }
  return 0;
}

std::map<uint32_t, std::string> DropDetectNanoapp::HostMessages() const {
  return {{kEnable, "enable"}};
}

void DropDetectNanoapp::Handle(uint32_t messageType, const std::vector<uint8_t>&) {
  if (messageType != kEnable) return;
  enabled_ = true;
  Send(nanoapp_message::kDropEnabled, {});
}

}  // namespace sim
}  // namespace kova
