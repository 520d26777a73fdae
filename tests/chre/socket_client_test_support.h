// Shared helpers of the SocketClient tests: a callbacks object that records
// every event, a stand-in for the back-off waits, a client with its test
// seams reachable, and counts of the process's descriptors and threads.
//
// Safe to use from any thread; every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chre/host_log.h"
#include "chre/socket_client.h"

namespace kova {
namespace test {
namespace chre_socket {

using android::chre::SocketClient;
using Packet = std::vector<uint8_t>;

constexpr auto kWait = std::chrono::seconds(20);

inline Packet Pattern(size_t size, uint8_t seed) {
  Packet packet(size);
  for (size_t i = 0; i < size; ++i) packet[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return packet;
}

// Records every callback. Hooks are set before the client connects and run on
// the receive thread after the event was recorded.
class Recorder : public SocketClient::ICallbacks {
 public:
  struct Events {
    int connected = 0;
    int disconnected = 0;
    int abandoned = 0;
    std::vector<Packet> messages;
  };

  std::function<void(const Packet&)> onMessage;
  std::function<void()> onConnect;
  std::function<void()> onDisconnect;
  std::function<void()> onAbandon;

  void onMessageReceived(const void* data, size_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    Packet packet(bytes, bytes + length);
    Record([&](Events& events) { events.messages.push_back(packet); });
    if (onMessage) onMessage(packet);
  }
  void onConnected() override {
    Record([](Events& events) { ++events.connected; });
    if (onConnect) onConnect();
  }
  void onConnectionAbandoned() override {
    Record([](Events& events) { ++events.abandoned; });
    if (onAbandon) onAbandon();
  }
  void onDisconnected() override {
    if (onDisconnect) onDisconnect();  // before recording: the test waits on the count
    Record([](Events& events) { ++events.disconnected; });
  }

  Events Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  bool WaitFor(const std::function<bool(const Events&)>& done) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return done(events_); });
  }

 private:
  template <class Change>
  void Record(Change change) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      change(events_);
    }
    changed_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Events events_;
};

// Stands in for the back-off waits: records each scheduled delay and waits
// `factor` times as long, or an hour (until a disconnect) after `freeWaits`.
class BackoffRecorder {
 public:
  explicit BackoffRecorder(double factor, size_t freeWaits = SIZE_MAX)
      : factor_(factor), freeWaits_(freeWaits) {}

  std::chrono::nanoseconds Wait(std::chrono::milliseconds delay) {
    size_t count;
    {
      std::unique_lock<std::mutex> lock(mu_);
      delays_.push_back(static_cast<int>(delay.count()));
      count = delays_.size();
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_ || permits_ > 0; });
      if (held_) --permits_;
    }
    if (count > freeWaits_) return std::chrono::hours(1);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(delay * factor_);
  }
  // While held, each wait first takes a permit given by Allow(), or blocks
  // until one is given or Release() is called.
  void Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void Allow(int permits) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      permits_ += permits;
    }
    changed_.notify_all();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }
  std::vector<int> Delays() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delays_;
  }
  bool WaitForCount(size_t count) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return delays_.size() >= count; });
  }

 private:
  const double factor_;
  const size_t freeWaits_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<int> delays_;
  bool held_ = false;
  int permits_ = 0;
};

// A SocketClient with its test seams reachable.
class TestClient : public SocketClient {
 public:
  using SocketClient::TestHooks;
  TestClient() = default;
  explicit TestClient(TestHooks hooks) : SocketClient(std::move(hooks)) {}
  explicit TestClient(BackoffRecorder* backoff) : SocketClient(Hooks(backoff)) {}

  static TestHooks Hooks(BackoffRecorder* backoff) {
    TestHooks hooks;
    hooks.backoffWait = [backoff](std::chrono::milliseconds delay) { return backoff->Wait(delay); };
    return hooks;
  }
};

}  // namespace chre_socket
}  // namespace test
}  // namespace kova
