/*
 * Lookups, the ID list and the broadcasts all walk the list that All() builds, so a nanoapp
 * missing from it would get no sender, observer or reset, and Find() would not see it.
 */
#include "tools/kova-sim/engine/simulated_nanoapps.h"

namespace kova {
namespace engine {

std::vector<SimulatedNanoapp*> SimulatedNanoapps::All() {
  return {&drop_detect_, &ip_health_, &ar_bridge_, &structural_health_};
}

std::vector<uint64_t> SimulatedNanoapps::Ids() {
  std::vector<uint64_t> ids;
  for (SimulatedNanoapp* nanoapp : All()) ids.push_back(nanoapp->id());
  return ids;
}

SimulatedNanoapp* SimulatedNanoapps::Find(const std::string& name) {
  for (SimulatedNanoapp* nanoapp : All()) {
    if (nanoapp->name() == name) return nanoapp;
  }
  return nullptr;
}

SimulatedNanoapp* SimulatedNanoapps::Find(uint64_t id) {
  for (SimulatedNanoapp* nanoapp : All()) {
    if (nanoapp->id() == id) return nanoapp;
  }
  return nullptr;
}

void SimulatedNanoapps::SetSender(const SimulatedNanoapp::Sender& sender) {
  for (SimulatedNanoapp* nanoapp : All()) nanoapp->SetSender(sender);
}

void SimulatedNanoapps::SetObserver(const SimulatedNanoapp::Observer& observer) {
  for (SimulatedNanoapp* nanoapp : All()) nanoapp->SetObserver(observer);
}

void SimulatedNanoapps::ResetAll() {
  // Each nanoapp is reset under its own lock in turn, so another thread can see some already reset
  // and others not yet.
  for (SimulatedNanoapp* nanoapp : All()) nanoapp->Reset();
}

}  // namespace engine
}  // namespace kova
