// SimulatedNanoapp: one nanoapp of the simulated context hub, independent of
// the transport that carries its messages. A transport hands it every message
// from the host (OnMessageFromHost); the nanoapp answers, and sends the events
// that a scenario asks for, through the Sender that the transport gave it.
// Each feature's nanoapp derives from it and says how it reacts (Handle),
// when it is willing to send its events, and how many atoms its host client
// builds from each message, by the message protocol (AtomsForEvent,
// AtomsForHostMessage): the simulated device's count of the atoms that the
// library must produce.
//
// Ownership: owned by SimulatedNanoapps; the sender and the observer are set
// once, before any message flows. Threads: every member is safe to call from
// any thread. The sender is called with this nanoapp's lock held, so it must
// only queue the message (it must not block or call back into the nanoapp);
// that keeps replies in the order of the requests that caused them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace engine {

class SimulatedNanoapp {
 public:
  // Queues one message from `nanoappId` to the host; false when the
  // transport cannot take it.
  using Sender =
      std::function<bool(uint64_t nanoappId, uint32_t messageType, std::vector<uint8_t> payload)>;
  // Told about every message from the host, after the nanoapp handled it.
  using Observer = std::function<void(const SimulatedNanoapp& nanoapp, uint32_t messageType)>;

  // What happened to the nanoapp so far.
  struct Counters {
    std::map<uint32_t, uint64_t> received;  // messages from the host, by type
    uint64_t sent = 0;                      // messages handed to the transport
    uint64_t unsent = 0;                    // refused by the transport
    uint64_t withheld = 0;                  // events not sent in the current state
    // Atoms that the host's client builds from the messages so far: those of
    // every event handed to the transport, of every message carried by
    // another way (CountCarried) and of every host message received.
    uint64_t atoms = 0;
  };

  SimulatedNanoapp(std::string name, uint64_t id);
  virtual ~SimulatedNanoapp();
  SimulatedNanoapp(const SimulatedNanoapp&) = delete;
  SimulatedNanoapp& operator=(const SimulatedNanoapp&) = delete;

  const std::string& name() const { return name_; }
  uint64_t id() const { return id_; }

  void SetSender(Sender sender) EXCLUDES(mu_);
  void SetObserver(Observer observer) EXCLUDES(mu_);

  // A message from the host.
  void OnMessageFromHost(uint32_t messageType, const std::vector<uint8_t>& payload) EXCLUDES(mu_);
  // The hub restarted: the nanoapp is loaded again, in its initial state.
  void Reset() EXCLUDES(mu_);
  // Sends a message whatever the nanoapp's state; false when not sent.
  bool SendRaw(uint32_t messageType, std::vector<uint8_t> payload) EXCLUDES(mu_);
  // A message in this nanoapp's name that reached the host's client by
  // another way than the sender (the bytes of a raw packet of the daemon's
  // held it): the atoms that the client builds from it count, as for a sent
  // one; it is not counted as sent.
  void CountCarried(uint32_t messageType, const std::vector<uint8_t>& payload) EXCLUDES(mu_);

  // The name of a message type from the host ("enable", "flush"...), or
  // "type N" for a type that the nanoapp does not know.
  std::string HostMessageName(uint32_t messageType) const;
  // The type of a host message name; none for an unknown name.
  std::optional<uint32_t> HostMessageType(const std::string& name) const;
  // The host message names that this nanoapp knows, in type order.
  std::vector<std::string> HostMessageNames() const;

  Counters counters() const EXCLUDES(mu_);
  // Whether the nanoapp's feature is enabled now.
  bool enabled() const EXCLUDES(mu_);

  // The atoms that the host's client builds from this nanoapp's message of
  // `messageType` with `payload`, when it receives it (0 for a message it
  // drops or that is not an event).
  virtual uint64_t AtomsForEvent(uint32_t messageType, const std::vector<uint8_t>& payload) const;

 protected:
  // The host messages that the nanoapp understands, by type.
  virtual std::map<uint32_t, std::string> HostMessages() const = 0;
  // Reacts to a message from the host.
  virtual void Handle(uint32_t messageType, const std::vector<uint8_t>& payload) REQUIRES(mu_) = 0;
  // The atoms that the host's client built with sending this host message
  // (it reports some changes once its message went out).
  virtual uint64_t AtomsForHostMessage(uint32_t messageType) const;

  // Sends a message to the host; false when the transport refused it.
  bool Send(uint32_t messageType, std::vector<uint8_t> payload) REQUIRES(mu_);
  // An event of the nanoapp. With `onlyWhileEnabled` it is withheld (counted,
  // not sent) while the feature is disabled; the state is tested under the
  // same lock as the send, so an event never overtakes the answer to a
  // DISABLE that arrived before it.
  bool SendEvent(bool onlyWhileEnabled, uint32_t messageType, std::vector<uint8_t> payload)
      EXCLUDES(mu_);

  mutable port::Mutex mu_;
  bool enabled_ GUARDED_BY(mu_) = false;

 private:
  const std::string name_;
  const uint64_t id_;
  Sender sender_ GUARDED_BY(mu_);
  Observer observer_ GUARDED_BY(mu_);
  Counters counters_ GUARDED_BY(mu_);
};

}  // namespace engine
}  // namespace kova
