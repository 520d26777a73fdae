// The simulated ar_bridge nanoapp: "enable feature" (type 0) is answered with
// "enabled" (type 3) and "disable feature" (type 1) with "disabled" (type 2);
// it sends the motion-state events (type 4) that a scenario asks for only
// while its feature is enabled (others are counted as withheld). A motion-state
// event of 16 bytes or more makes one atom. Threads: as SimulatedNanoapp.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kova-sim/engine/simulated_nanoapp.h"

namespace kova {
namespace engine {

class ArBridgeNanoapp : public SimulatedNanoapp {
 public:
  static constexpr uint64_t kId = 0x5A656E747200101B;
  static constexpr uint32_t kEnableFeature = 0;
  static constexpr uint32_t kDisableFeature = 1;

  ArBridgeNanoapp() : SimulatedNanoapp("ar_bridge", kId) {}

  // Sends a motion-state payload while enabled; false (withheld) otherwise.
  bool SendMotion(std::vector<uint8_t> payload) EXCLUDES(mu_);

  uint64_t AtomsForEvent(uint32_t messageType, const std::vector<uint8_t>& payload) const override;

 protected:
  std::map<uint32_t, std::string> HostMessages() const override;
  void Handle(uint32_t messageType, const std::vector<uint8_t>& payload) override REQUIRES(mu_);
};

}  // namespace engine
}  // namespace kova
