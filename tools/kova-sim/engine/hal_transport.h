// HalTransport: carries the simulated nanoapps' messages over the fake context
// hub HAL (sim/fake_context_hub.h), as the HAL process of a phone would.
//
// Start() declares the HAL instance and runs the fake there: it lists every
// simulated nanoapp, hands each message that a client sends to the nanoapp it
// is for, and delivers the nanoapps' messages to the registered HAL callback
// one at a time, in the order they were sent (a SerialQueue waits for each
// callback before the next). Kill() and Publish() play a HAL process that
// dies and comes back; HubRestart() reloads the nanoapps and tells the HAL
// client that the hub restarted; SetSlow() makes each message that a client
// sends take the HAL a set time (within the client's call, as a busy HAL
// would). WaitIdle() waits for a quiet moment: no delivery queued or running,
// no death notification running; WaitHandedOver() waits only for the
// messages queued so far. A message that finds no HAL callback registered is
// reported to losses().
//
// The owner keeps `nanoapps` alive longer than this object. Every member is
// safe to call from any thread; the destructor stops the delivery queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/fake_context_hub.h"
#include "tools/kova-sim/engine/capture_writer.h"
#include "tools/kova-sim/engine/message_loss.h"
#include "tools/kova-sim/engine/serial_queue.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"

namespace kova {
namespace engine {

class HalTransport {
 public:
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;

  // The host endpoint of the nanoapps' messages: a broadcast, as the HAL
  // routes by nanoapp ID.
  static constexpr char16_t kBroadcastEndpoint = 0xFFFF;

  explicit HalTransport(SimulatedNanoapps* nanoapps);
  ~HalTransport();
  HalTransport(const HalTransport&) = delete;
  HalTransport& operator=(const HalTransport&) = delete;

  // Told about each callback registration: the HAL client (re)connected.
  using ConnectionObserver = std::function<void()>;

  // Every message that crosses from Start() on is written to `capture`,
  // which must outlive this object. Call before Start(), or not at all.
  void SetCapture(CaptureWriter* capture) { capture_ = capture; }

  // Wires the nanoapps to the fake HAL and publishes it; `observer` runs on
  // a thread of this object's own.
  void Start(ConnectionObserver observer);
  // The HAL process dies; false when it was not running.
  bool Kill();
  // The HAL process comes back.
  void Publish();
  // The hub restarts: the nanoapps start again in their initial state and
  // the HAL client is told (after every message queued before).
  void HubRestart();

  // Callback registrations after the first: HAL client reconnections.
  uint64_t Reconnections() const;
  // Nanoapp messages that found no registered callback (the HAL dead, or
  // not yet registered) or whose callback refused them.
  uint64_t Undelivered() const { return undelivered_.load(); }
  // The atoms that those messages would have made (SimulatedNanoapp::
  // AtomsForEvent): the library never saw them.
  uint64_t LostAtoms() const { return lost_atoms_.load(); }

  // Delivers `message` to the library as if its nanoapp had sent it, after
  // every message queued before; false when the transport has stopped. Its
  // atoms (SimulatedNanoapp::AtomsForEvent of the nanoapp with its ID) count
  // as produced, and as lost if no callback takes it.
  bool Replay(ContextHubMessage message);
  // The atoms of the replayed messages that were queued.
  uint64_t ReplayedAtoms() const { return replayed_atoms_.load(); }
  // While muted, a nanoapp's message sent while it handles a message from the
  // host (an answer) is refused, and counted here.
  void MuteAnswers(bool muted) { answers_muted_.store(muted); }
  uint64_t MutedAnswers() const { return muted_answers_.load(); }

  // Each later message from a client takes the HAL `delay` (0: none).
  void SetSlow(std::chrono::milliseconds delay) { slow_ms_.store(delay.count()); }
  // Drops the fake HAL's record of calls (counts stay), for long runs.
  void ForgetCalls() { hub_->ForgetCalls(); }
  // Waits at most `timeout` until no delivery is queued or running and no
  // HAL death notification runs; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);
  // Waits at most `timeout` until every nanoapp message queued so far was
  // handed to the library (its HAL callback returned) or found no callback;
  // false on time-out.
  bool WaitHandedOver(std::chrono::milliseconds timeout);
  // Where messages that reached no callback are told.
  MessageLoss& losses() { return losses_; }

  // Stops delivering (later nanoapp messages are refused) and joins every
  // thread that the transport and its fake HAL started.
  void Stop();

 private:
  // The fake HAL's hook: a client's message reaches its nanoapp.
  void FromHost(const ContextHubMessage& message);
  // Queues a nanoapp's message for the registered callback.
  bool Post(ContextHubMessage message);
  // On the delivery queue: hands one message to the callback.
  void Deliver(const ContextHubMessage& message);
  // Why a message reached no callback: the HAL is dead, the library has not
  // registered one yet, or the callback refused it.
  std::string LossReason() const;

  SimulatedNanoapps* const nanoapps_;
  const std::shared_ptr<sim::FakeContextHub> hub_;
  CaptureWriter* capture_ = nullptr;  // set before Start(), then only read
  std::atomic<uint64_t> undelivered_{0};
  std::atomic<bool> dead_{false};  // between Kill() and Publish()
  std::atomic<uint64_t> replayed_atoms_{0};
  std::atomic<bool> answers_muted_{false};
  std::atomic<uint64_t> muted_answers_{0};
  std::atomic<uint64_t> lost_atoms_{0};
  std::atomic<int64_t> slow_ms_{0};
  std::atomic<bool> stopping_{false};
  MessageLoss losses_;
  SerialQueue deliveries_;
  std::thread registration_watcher_;  // started by Start(), joined by Stop()
};

}  // namespace engine
}  // namespace kova
