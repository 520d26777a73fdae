/*
 * Encodes and sends drop events, and works out from a payload's bytes whether it would make an
 * atom. The payload table supplies the acceleration's offset for each version.
 */
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"

#include <utility>

#include "common/little_endian.h"
#include "tools/payloads/payload_table.h"

namespace kova {
namespace engine {

bool DropDetectNanoapp::SendDrop(int version, const DropEventFields& fields) {
  return SendDropBytes(version, EncodeDropEvent(version, fields));
}

bool DropDetectNanoapp::SendDropBytes(int version, std::vector<uint8_t> payload) {
  return SendEvent(false, DropEventMessageType(version), std::move(payload));
}

uint64_t DropDetectNanoapp::AtomsForEvent(uint32_t messageType,
                                          const std::vector<uint8_t>& payload) const {
  if (messageType < nanoapp_message::kDropEventV2) return 0;
  // Versions have consecutive types, so kDropEventV2 + 1 is version kMinDropEventVersion + 1.
  // Smaller types were turned away above, as the unsigned subtraction would wrap.
  const int version =
      static_cast<int>(messageType - nanoapp_message::kDropEventV2) + kMinDropEventVersion;
  const size_t size = DropEventSize(version);
  if (size == 0 || payload.size() < size) return 0;
  // A vector of three zeros makes no event.
  const size_t accel = *payloads::PayloadTable::Named("drop_detect").Offset("accel", version);
  for (size_t i = 0; i < 3; ++i) {
    // NaN also differs from 0 and so counts as an event, while -0.0 does not.
    if (little_endian::LoadF32(payload.data() + accel + 4 * i) != 0.0f) return 1;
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

}  // namespace engine
}  // namespace kova
