// SimulatedNanoapps: the nanoapps loaded on the simulated context hub, one of
// each feature, found by name or by ID. The set is fixed at construction;
// each nanoapp synchronises itself (SimulatedNanoapp), so every member is
// safe to call from any thread. The owner (the simulated device) keeps it
// alive while any transport can deliver messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/ar_bridge_nanoapp.h"
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"
#include "tools/kova-sim/engine/ip_health_nanoapp.h"
#include "tools/kova-sim/engine/simulated_nanoapp.h"
#include "tools/kova-sim/engine/structural_health_nanoapp.h"

namespace kova {
namespace engine {

class SimulatedNanoapps {
 public:
  SimulatedNanoapps() = default;
  SimulatedNanoapps(const SimulatedNanoapps&) = delete;
  SimulatedNanoapps& operator=(const SimulatedNanoapps&) = delete;

  DropDetectNanoapp& dropDetect() { return drop_detect_; }
  IpHealthNanoapp& ipHealth() { return ip_health_; }
  ArBridgeNanoapp& arBridge() { return ar_bridge_; }
  StructuralHealthNanoapp& structuralHealth() { return structural_health_; }

  // In a fixed order: drop_detect, ip_health, ar_bridge, structural_health.
  std::vector<SimulatedNanoapp*> All();
  std::vector<uint64_t> Ids();
  // Null when there is no such nanoapp.
  SimulatedNanoapp* Find(const std::string& name);
  SimulatedNanoapp* Find(uint64_t id);

  void SetSender(const SimulatedNanoapp::Sender& sender);
  void SetObserver(const SimulatedNanoapp::Observer& observer);
  // The hub restarted: every nanoapp starts again in its initial state.
  void ResetAll();

 private:
  DropDetectNanoapp drop_detect_;
  IpHealthNanoapp ip_health_;
  ArBridgeNanoapp ar_bridge_;
  StructuralHealthNanoapp structural_health_;
};

}  // namespace engine
}  // namespace kova
