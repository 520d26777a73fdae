// The simulated ip_health nanoapp: ENABLE (type 1) and DISABLE (type 2) switch
// it on and off without an answer; it sends the barometric peaks that a
// scenario asks for only while enabled (others are counted as withheld).
// A peak of 8 bytes or more makes one atom; so does each ENABLE or DISABLE
// that arrives (the client reports the change once its message went out).
// Threads: as SimulatedNanoapp.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kova-sim/engine/simulated_nanoapp.h"

namespace kova {
namespace engine {

class IpHealthNanoapp : public SimulatedNanoapp {
 public:
  static constexpr uint64_t kId = 0x5A656E7472001022;
  static constexpr uint32_t kEnable = 1;
  static constexpr uint32_t kDisable = 2;

  IpHealthNanoapp() : SimulatedNanoapp("ip_health", kId) {}

  // Sends a peak payload while enabled; false (withheld) otherwise.
  bool SendPeak(std::vector<uint8_t> payload) EXCLUDES(mu_);

  uint64_t AtomsForEvent(uint32_t messageType, const std::vector<uint8_t>& payload) const override;

 protected:
  std::map<uint32_t, std::string> HostMessages() const override;
  void Handle(uint32_t messageType, const std::vector<uint8_t>& payload) override REQUIRES(mu_);
  uint64_t AtomsForHostMessage(uint32_t messageType) const override;
};

}  // namespace engine
}  // namespace kova
