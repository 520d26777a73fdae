// The peers of a device whose feature clients take the HAL path: a
// FakeContextHub that answers every queryNanoapps with a fixed list of
// nanoapps, and a FakeStatsService. Both are published when a HalPeers is
// built. Used by the fuzz targets (fuzz/fuzz_device.h).
//
// HubMux keeps the process's HAL client until exit, so a process builds one
// HalPeers before its first client and keeps it (and so both services) for
// the rest of its life. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/fake_context_hub.h"
#include "sim/fake_stats_service.h"

namespace kova {
namespace sim {

class HalPeers {
 public:
  // Publishes both fakes; the hub lists `nanoapps`, each enabled.
  explicit HalPeers(const std::vector<uint64_t>& nanoapps);
  HalPeers(const HalPeers&) = delete;
  HalPeers& operator=(const HalPeers&) = delete;

  FakeContextHub& hub() const { return *hub_; }
  FakeStatsService& stats() const { return *stats_; }

 private:
  const std::shared_ptr<FakeContextHub> hub_;
  const std::shared_ptr<FakeStatsService> stats_;
};

}  // namespace sim
}  // namespace kova
