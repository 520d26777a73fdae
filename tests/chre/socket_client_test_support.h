// Shared helpers of the SocketClient tests: a callbacks object that records
// every event, a client with its test seams reachable (its back-off waits on
// a FakeClock), and the delays that the clock saw waited.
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
#include "common/clock.h"
#include "tests/support/fake_clock.h"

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

// A SocketClient with its test seams reachable. Given a FakeClock (which
// must outlive it), its back-off waits are on that clock.
class TestClient : public SocketClient {
 public:
  using SocketClient::TestHooks;
  TestClient() = default;
  explicit TestClient(TestHooks hooks, kova::Clock* clock = kova::Clock::Real())
      : SocketClient(std::move(hooks), clock) {}
  explicit TestClient(FakeClock* clock) : SocketClient(TestHooks(), clock) {}
};

// The back-off delays that `clock` saw waited, in milliseconds.
inline std::vector<int> Delays(const FakeClock& clock) {
  std::vector<int> delays;
  for (std::chrono::nanoseconds wait : clock.Waits()) {
    delays.push_back(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
  }
  return delays;
}

}  // namespace chre_socket
}  // namespace test
}  // namespace kova
