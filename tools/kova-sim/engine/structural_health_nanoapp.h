// The simulated vibration PSD aggregation nanoapp of the structural health
// client: it accepts "enable aggregation" (type 1) and "flush" (type 3),
// counts them, and sends nothing back. Threads: as SimulatedNanoapp.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kova-sim/engine/simulated_nanoapp.h"

namespace kova {
namespace engine {

class StructuralHealthNanoapp : public SimulatedNanoapp {
 public:
  static constexpr uint64_t kId = 0x5A656E7472001059;
  static constexpr uint32_t kEnableAggregation = 1;
  static constexpr uint32_t kFlush = 3;

  StructuralHealthNanoapp() : SimulatedNanoapp("structural_health", kId) {}

 protected:
  std::map<uint32_t, std::string> HostMessages() const override;
  void Handle(uint32_t messageType, const std::vector<uint8_t>& payload) override REQUIRES(mu_);
};

}  // namespace engine
}  // namespace kova
