/*
 * Counts a nanoapp's traffic in both directions and passes it between the host and the derived
 * class. A host message is counted, given to Handle() and then shown to the observer; outgoing
 * messages all end in Send(), which calls the sender. One lock covers the state, the counters and
 * both callbacks, and Send() expects its caller to hold it already.
 */
#include "tools/kova-sim/engine/simulated_nanoapp.h"

#include <utility>

namespace kova {
namespace engine {

SimulatedNanoapp::SimulatedNanoapp(std::string name, uint64_t id)
    : name_(std::move(name)), id_(id) {}

SimulatedNanoapp::~SimulatedNanoapp() = default;

void SimulatedNanoapp::SetSender(Sender sender) {
  port::MutexLock lock(&mu_);
  sender_ = std::move(sender);
}

void SimulatedNanoapp::SetObserver(Observer observer) {
  port::MutexLock lock(&mu_);
  observer_ = std::move(observer);
}

void SimulatedNanoapp::OnMessageFromHost(uint32_t messageType,
                                         const std::vector<uint8_t>& payload) {
  Observer observer;
  {
    port::MutexLock lock(&mu_);
    ++counters_.received[messageType];
    counters_.atoms += AtomsForHostMessage(messageType);
    Handle(messageType, payload);
    // Copied so that the observer runs after the lock is released and can call counters() or
    // enabled() without deadlock.
    observer = observer_;
  }
  if (observer) observer(*this, messageType);
}

void SimulatedNanoapp::Reset() {
  port::MutexLock lock(&mu_);
  // Only the enabled state is cleared here; the counters and both callbacks outlast a restart.
  enabled_ = false;
}

bool SimulatedNanoapp::SendRaw(uint32_t messageType, std::vector<uint8_t> payload) {
  port::MutexLock lock(&mu_);
  return Send(messageType, std::move(payload));
}

void SimulatedNanoapp::CountCarried(uint32_t messageType, const std::vector<uint8_t>& payload) {
  port::MutexLock lock(&mu_);
  counters_.atoms += AtomsForEvent(messageType, payload);
}

bool SimulatedNanoapp::SendEvent(bool onlyWhileEnabled, uint32_t messageType,
                                 std::vector<uint8_t> payload) {
  port::MutexLock lock(&mu_);
  if (onlyWhileEnabled && !enabled_) {
    ++counters_.withheld;
    return false;
  }
  return Send(messageType, std::move(payload));
}

bool SimulatedNanoapp::Send(uint32_t messageType, std::vector<uint8_t> payload) {
  // Computed first, because the payload is moved into the sender on the next line. With 3 atoms,
  // an accepted message adds 1 to sent and 3 to atoms; a refusal or an empty sender adds 1 to
  // unsent and no atoms.
  const uint64_t atoms = AtomsForEvent(messageType, payload);
  const bool sent = sender_ && sender_(id_, messageType, std::move(payload));
  ++(sent ? counters_.sent : counters_.unsent);
  if (sent) counters_.atoms += atoms;
  return sent;
}

uint64_t SimulatedNanoapp::AtomsForEvent(uint32_t, const std::vector<uint8_t>&) const { return 0; }

uint64_t SimulatedNanoapp::AtomsForHostMessage(uint32_t) const { return 0; }

std::string SimulatedNanoapp::HostMessageName(uint32_t messageType) const {
  const auto messages = HostMessages();
  const auto it = messages.find(messageType);
  if (it != messages.end()) return it->second;
  return "type " + std::to_string(messageType);
}

std::optional<uint32_t> SimulatedNanoapp::HostMessageType(const std::string& name) const {
  // The map is walked in type order, so if two types shared a name, the lower one would be
  // returned.
  for (const auto& [type, known] : HostMessages()) {
    if (known == name) return type;
  }
  return std::nullopt;
}

std::vector<std::string> SimulatedNanoapp::HostMessageNames() const {
  std::vector<std::string> names;
  for (const auto& [type, name] : HostMessages()) names.push_back(name);
  return names;
}

SimulatedNanoapp::Counters SimulatedNanoapp::counters() const {
  port::MutexLock lock(&mu_);
  return counters_;
}

bool SimulatedNanoapp::enabled() const {
  port::MutexLock lock(&mu_);
  return enabled_;
}

}  // namespace engine
}  // namespace kova
