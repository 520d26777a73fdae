/*
 * Links the simulated nanoapps to the fake HAL in both directions. A client's message enters
 * through the hub's hook and goes straight to its nanoapp. What a nanoapp sends goes through its
 * sender into the delivery queue, which hands messages to the registered callback one by one and
 * counts those that are not taken. Replayed messages and restart events join the same queue, so
 * they keep their order with the rest. Stop ends the registration watcher before the queue, then
 * unhooks both sides.
 */
#include "tools/kova-sim/engine/hal_transport.h"

#include <algorithm>
#include <utility>

#include "binder_standin/service_control.h"

namespace kova {
namespace engine {

using aidl::android::hardware::contexthub::AsyncEventType;
using aidl::android::hardware::contexthub::NanoappInfo;

namespace {

// Set on a thread while a nanoapp handles a message from the host: what it
// sends meanwhile is an answer.
thread_local bool t_answering = false;

// Marks the current thread only, so messages sent meanwhile from other threads are not taken for
// answers.
class AnswerScope {
 public:
  AnswerScope() { t_answering = true; }
  ~AnswerScope() { t_answering = false; }
  AnswerScope(const AnswerScope&) = delete;
  AnswerScope& operator=(const AnswerScope&) = delete;
};

}  // namespace

HalTransport::HalTransport(SimulatedNanoapps* nanoapps)
    : nanoapps_(nanoapps), hub_(ndk::SharedRefBase::make<sim::FakeContextHub>()) {}

HalTransport::~HalTransport() { Stop(); }

void HalTransport::Stop() {
  // Set before the join, or the watcher's loop would never end; its 100 ms waits bound how soon it
  // notices.
  stopping_.store(true);
  if (registration_watcher_.joinable()) registration_watcher_.join();
  deliveries_.Stop();
  hub_->SetMessageHook(nullptr);
  nanoapps_->SetSender(nullptr);
  hub_->JoinDeliveries();
}

void HalTransport::Start(ConnectionObserver observer) {
  registration_watcher_ = std::thread([this, observer = std::move(observer)] {
    // `count` is the running total waited for and grows only after a wait succeeds, so a time-out
    // retries the same registration and none is skipped.
    for (size_t count = 1; !stopping_.load();) {
      if (hub_->WaitForCount(sim::FakeContextHub::Method::kRegisterCallback, count,
                             std::chrono::milliseconds(100))) {
        if (observer) observer();
        ++count;
      }
    }
  });
  std::vector<NanoappInfo> list;
  for (SimulatedNanoapp* nanoapp : nanoapps_->All()) {
    NanoappInfo info;
    info.nanoappId = static_cast<int64_t>(nanoapp->id());
    info.nanoappVersion = 1;
    info.enabled = true;
    list.push_back(info);
  }
  hub_->SetNanoapps(list);
  hub_->SetMessageHook([this](const ContextHubMessage& message) { FromHost(message); });
  nanoapps_->SetSender([this](uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
    if (t_answering && answers_muted_.load()) {
      muted_answers_.fetch_add(1);
      return false;
    }
    ContextHubMessage message;
    message.nanoappId = static_cast<int64_t>(nanoappId);
    message.hostEndPoint = kBroadcastEndpoint;
    message.messageType = static_cast<int32_t>(type);
    message.messageBody = std::move(payload);
    return Post(std::move(message));
  });
  // Published last, so that a client finds the nanoapp list and both message paths in place.
  hub_->Publish();
}

void HalTransport::FromHost(const ContextHubMessage& message) {
  // The simulated HAL's own processing time, not a wait for anything.
  const int64_t slow_ms = slow_ms_.load();
  if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
  if (capture_ != nullptr) capture_->HalMessage(CaptureRecord::Direction::kToHub, message);
  SimulatedNanoapp* nanoapp = nanoapps_->Find(static_cast<uint64_t>(message.nanoappId));
  // A message for an unknown ID is still captured, then dropped.
  if (nanoapp == nullptr) return;
  AnswerScope answering;
  nanoapp->OnMessageFromHost(static_cast<uint32_t>(message.messageType), message.messageBody);
}

bool HalTransport::Post(ContextHubMessage message) {
  return deliveries_.Post([this, message = std::move(message)] { Deliver(message); });
}

void HalTransport::Deliver(const ContextHubMessage& message) {
  // Written as it crosses, before the callback runs: a message that the
  // callback sends is written after it.
  int line = 0;
  // Without a registered callback nothing is captured and `line` stays 0, which also suppresses
  // the comment below.
  if (capture_ != nullptr && hub_->RegisteredCallback() != nullptr) {
    line = capture_->HalMessage(CaptureRecord::Direction::kToHost, message);
  }
  if (hub_->DeliverMessage(message).get()) return;
  if (line > 0) {
    capture_->Comment("line " + std::to_string(line) +
                      " did not reach the library: the HAL callback was gone or refused it");
  }
  undelivered_.fetch_add(1);
  if (SimulatedNanoapp* nanoapp = nanoapps_->Find(static_cast<uint64_t>(message.nanoappId))) {
    lost_atoms_.fetch_add(
        nanoapp->AtomsForEvent(static_cast<uint32_t>(message.messageType), message.messageBody));
    losses_.Report(nanoapp->name(), static_cast<uint32_t>(message.messageType), LossReason());
  }
}

bool HalTransport::Replay(ContextHubMessage message) {
  SimulatedNanoapp* nanoapp = nanoapps_->Find(static_cast<uint64_t>(message.nanoappId));
  // Worked out before Post takes the message, and added only if the queue accepted it; an unknown
  // nanoapp makes 0.
  const uint64_t atoms =
      nanoapp != nullptr
          ? nanoapp->AtomsForEvent(static_cast<uint32_t>(message.messageType), message.messageBody)
          : 0;
  if (!Post(std::move(message))) return false;
  replayed_atoms_.fetch_add(atoms);
  return true;
}

std::string HalTransport::LossReason() const {
  // Checked first, as a dead HAL may have no callback either and would be reported as not yet
  // registered.
  if (dead_.load()) return "no HAL callback is registered (the HAL is dead)";
  if (hub_->RegisteredCallback() == nullptr) {
    return "no HAL callback is registered (the library has not registered one yet)";
  }
  return "the HAL callback refused it";
}

bool HalTransport::Kill() {
  // Dead before the kill, so a message that finds no callback while the
  // HAL goes is said to have met a dead HAL.
  const bool was_dead = dead_.exchange(true);
  if (hub_->Kill()) return true;
  // Nothing was killed, so the earlier state returns: a second Kill() in a row leaves it dead, one
  // before the first Publish() leaves it not dead.
  dead_.store(was_dead);
  return false;
}

void HalTransport::Publish() {
  dead_.store(false);
  hub_->Publish();
}

void HalTransport::HubRestart() {
  nanoapps_->ResetAll();
  deliveries_.Post([this] { hub_->DeliverAsyncEvent(AsyncEventType::RESTARTED).wait(); });
}

bool HalTransport::WaitHandedOver(std::chrono::milliseconds timeout) {
  // posted() is read once, so messages queued later do not prolong the wait.
  return deliveries_.WaitRan(deliveries_.posted(), timeout);
}

uint64_t HalTransport::Reconnections() const {
  const size_t accepted = hub_->AcceptedCount(sim::FakeContextHub::Method::kRegisterCallback);
  // 3 accepted registrations are 2 reconnections; with none, subtracting would wrap the unsigned
  // value.
  return accepted > 0 ? accepted - 1 : 0;
}

bool HalTransport::WaitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // One deadline covers the three waits: with 500 ms, a first wait of 300 leaves 200 for the next.
  // The rest is clamped at 0 once the deadline has passed.
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0)));
  };
  // A death notification may queue deliveries (a reconnection's queries),
  // and a delivery may start another one; each is waited for in turn.
  return binder_standin::WaitForDeathNotifications(left()) && deliveries_.WaitIdle(left()) &&
         hub_->WaitForDeliveries(left());
}

}  // namespace engine
}  // namespace kova
