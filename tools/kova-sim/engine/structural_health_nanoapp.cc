/*
 * Names the two messages the host may send and notes an enable in enabled_; a flush changes
 * nothing in Handle().
 */
#include "tools/kova-sim/engine/structural_health_nanoapp.h"

namespace kova {
namespace engine {

std::map<uint32_t, std::string> StructuralHealthNanoapp::HostMessages() const {
  return {{kEnableAggregation, "enable"}, {kFlush, "flush"}};
}

void StructuralHealthNanoapp::Handle(uint32_t messageType, const std::vector<uint8_t>&) {
  if (messageType == kEnableAggregation) enabled_ = true;
}

}  // namespace engine
}  // namespace kova
