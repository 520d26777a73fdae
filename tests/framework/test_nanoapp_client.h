// TestNanoappClient: a feature client for tests that only records its
// onNanoappConnected and onNanoappMessage calls, into a ClientRecord that
// outlives it (and Gate, tests/support/gate.h, for the hooks that hold a
// callback).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/nanoapp_client.h"
#include "tests/support/gate.h"

namespace kova {
namespace test {

// The bound of every wait of the nanoapp client tests.
inline constexpr std::chrono::milliseconds kClientWait{20000};

// What one TestNanoappClient saw, in order. Shared by the client and the
// test, so it can be read after the client is gone. Safe from any thread.
class ClientRecord {
 public:
  struct Message {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
  };

  int ConnectedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return connected_;
  }
  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  bool Destroyed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return destroyed_;
  }
  // "connected", "message <type>" and "destroyed" entries in order.
  std::vector<std::string> Journal() const {
    std::lock_guard<std::mutex> lock(mu_);
    return journal_;
  }

  bool WaitForConnected(int count, std::chrono::milliseconds timeout = kClientWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return connected_ >= count; });
  }
  bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = kClientWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }
  bool WaitForDestroyed(std::chrono::milliseconds timeout = kClientWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return destroyed_; });
  }

  // Hooks run inside the client's callback after it was recorded, with no
  // lock of the record held (on the HAL path onNanoappConnected runs under
  // the client's init_mutex_). Set them before the callbacks can run.
  void SetConnectedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    connected_hook_ = std::make_shared<std::function<void()>>(std::move(hook));
  }
  void SetMessageHook(std::function<void(const Message&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    message_hook_ = std::make_shared<std::function<void(const Message&)>>(std::move(hook));
  }

  // Called by the client.
  void RecordConnected() {
    std::shared_ptr<std::function<void()>> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++connected_;
      journal_.push_back("connected");
      hook = connected_hook_;
    }
    changed_.notify_all();
    if (hook != nullptr && *hook) (*hook)();
  }
  void RecordMessage(uint32_t type, const std::vector<uint8_t>& payload) {
    std::shared_ptr<std::function<void(const Message&)>> hook;
    Message message{type, payload};
    {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back(message);
      journal_.push_back("message " + std::to_string(type));
      hook = message_hook_;
    }
    changed_.notify_all();
    if (hook != nullptr && *hook) (*hook)(message);
  }
  void RecordDestroyed() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      destroyed_ = true;
      journal_.push_back("destroyed");
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  int connected_ = 0;
  std::vector<Message> messages_;
  bool destroyed_ = false;
  std::vector<std::string> journal_;
  std::shared_ptr<std::function<void()>> connected_hook_;
  std::shared_ptr<std::function<void(const Message&)>> message_hook_;
};

// A feature client that records onNanoappConnected and onNanoappMessage.
class TestNanoappClient : public NanoappClient {
 public:
  // As a feature's create(): built with Make, then ConnectToNanoapp; null
  // when that returned false.
  static android::sp<TestNanoappClient> Create(uint64_t nanoappId, char16_t hostEndpointId,
                                               std::shared_ptr<ClientRecord> record) {
    android::sp<TestNanoappClient> client = Build(nanoappId, hostEndpointId, std::move(record));
    return client->ConnectToNanoapp() ? client : nullptr;
  }
  // Built but not connected.
  static android::sp<TestNanoappClient> Build(uint64_t nanoappId, char16_t hostEndpointId,
                                              std::shared_ptr<ClientRecord> record) {
    return NanoappClient::Make<TestNanoappClient>(nanoappId, hostEndpointId, std::move(record));
  }

  ClientRecord& record() const { return *record_; }

  void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) override {
    record_->RecordMessage(messageType, message);
  }
  void onNanoappConnected() override { record_->RecordConnected(); }

 protected:
  TestNanoappClient(const ConstructionKey& key, uint64_t nanoappId, char16_t hostEndpointId,
                    std::shared_ptr<ClientRecord> record)
      : NanoappClient(key, nanoappId, hostEndpointId), record_(std::move(record)) {}
  ~TestNanoappClient() override { record_->RecordDestroyed(); }

 private:
  const std::shared_ptr<ClientRecord> record_;
};

}  // namespace test
}  // namespace kova
