// The simulated drop_detect nanoapp: answers every ENABLE (type 1) with
// "enabled" (type 2) and sends the drop events that a scenario asks for, of
// any payload version, whether or not it has been enabled (the client decodes
// them in either state). A drop event makes one atom when its payload holds
// the whole version and its acceleration is not 0. Threads: as
// SimulatedNanoapp.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/kova-sim/engine/simulated_nanoapp.h"

namespace kova {
namespace engine {

class DropDetectNanoapp : public SimulatedNanoapp {
 public:
  static constexpr uint64_t kId = 0x5A656E7472001010;
  static constexpr uint32_t kEnable = 1;

  DropDetectNanoapp() : SimulatedNanoapp("drop_detect", kId) {}

  // Sends a drop event of `version` (2..6); `payload` overrides the encoded
  // bytes when set (for sizes that the version does not have).
  bool SendDrop(int version, const DropEventFields& fields);
  bool SendDropBytes(int version, std::vector<uint8_t> payload);

  uint64_t AtomsForEvent(uint32_t messageType, const std::vector<uint8_t>& payload) const override;

 protected:
  std::map<uint32_t, std::string> HostMessages() const override;
  void Handle(uint32_t messageType, const std::vector<uint8_t>& payload) override REQUIRES(mu_);
};

}  // namespace engine
}  // namespace kova
