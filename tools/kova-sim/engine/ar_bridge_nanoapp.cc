/*
 * Keeps one on/off state for the motion feature and answers the host's two feature messages.
 * Handle() changes `enabled_` before it replies, SendMotion() hands each motion event to the base
 * class's SendEvent(), and AtomsForEvent() says how many atoms such an event is worth.
 */
#include "tools/kova-sim/engine/ar_bridge_nanoapp.h"

#include <utility>

#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/payloads/payload_table.h"

namespace kova {
namespace engine {

bool ArBridgeNanoapp::SendMotion(std::vector<uint8_t> payload) {
  return SendEvent(true, nanoapp_message::kMotionEvent, std::move(payload));
}

uint64_t ArBridgeNanoapp::AtomsForEvent(uint32_t messageType,
                                        const std::vector<uint8_t>& payload) const {
  // The threshold comes from the payload table: a payload one byte shorter counts 0, and a longer
  // one still counts 1.
  const size_t eventSize = payloads::PayloadTable::Named("ar_bridge").Size(1);
  return messageType == nanoapp_message::kMotionEvent && payload.size() >= eventSize ? 1 : 0;
}

std::map<uint32_t, std::string> ArBridgeNanoapp::HostMessages() const {
  return {{kEnableFeature, "enable"}, {kDisableFeature, "disable"}};
}

// A message of any other type changes nothing and gets no reply.
void ArBridgeNanoapp::Handle(uint32_t messageType, const std::vector<uint8_t>&) {
  if (messageType == kEnableFeature) {
    enabled_ = true;
    Send(nanoapp_message::kMotionFeatureEnabled, {});
  } else if (messageType == kDisableFeature) {
    enabled_ = false;
    Send(nanoapp_message::kMotionFeatureDisabled, {});
  }
}

}  // namespace engine
}  // namespace kova
