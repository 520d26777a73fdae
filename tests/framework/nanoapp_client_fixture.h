// Fixtures for tests of nanoapp clients: the framework's own tests and those
// of the feature clients.
//
// HubMux's HAL client, the reporter and the service manager's registrations
// are process-wide and live until exit, so a test program runs either the HAL
// path or the socket path, never both:
//   - HalDeviceClientTest: every client connects to the program's HalDevice
//     (tests/support/hal_device.h), whose hub is published by the first
//     SetUp (or, in a test that overrides SetUp, where it first calls
//     Device()). Records of the device grow over the program's tests; start_
//     marks where they stood when the current test started.
//   - SocketPathTest: no HAL declared, so every client falls back to the
//     socket "chre", served by a FakeChreDaemon per test in the process's
//     private /dev/socket.
// Both report to the process's StatsService(). Clients handed to Keep() are
// ended in TearDown: disconnected first (a socket client's receive thread
// holds a reference to it), then released. SocketPathTest keeps every client
// that it connects; on the HAL path the test's own handle is enough, since a
// client built with NanoappClient::Make may be released at any time.
//
// The test feature client and its record are in test_nanoapp_client.h.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/NanoappInfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binder_standin/service_control.h"
#include "framework/hub_mux.h"
#include "framework/nanoapp_client.h"
#include "sim/fake_chre_daemon.h"
#include "sim/fake_context_hub.h"
#include "sim/fake_stats_service.h"
#include "sim/text/format.h"
#include "tests/framework/test_nanoapp_client.h"
#include "tests/support/hal_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/reserved_sockets.h"
#include "tests/support/stats_service.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {

// The socket name that NanoappClient connects to.
inline constexpr char kChreSocketName[] = "chre";

// printf into a string, for expected log lines.
using text::Format;

// Waits for a delivery of the fake hub; true when the callback returned OK.
inline bool Delivered(const std::shared_future<bool>& delivery,
                      std::chrono::milliseconds timeout = kClientWait) {
  return delivery.wait_for(timeout) == std::future_status::ready && delivery.get();
}

// Runs the HAL client's one background connection to its end, creating the
// HAL client first if needed; true once it has answered. Every later client
// is then answered on its own thread, at once (with no HAL, false: the
// client starts its socket client there). Once per process; later calls
// return at once.
inline bool FinishHalBackgroundConnection() {
  class Answer : public android::chre::HalClient::BackgroundConnectionCallback {
   public:
    void onInitialization(bool /*isConnected*/) override {
      std::lock_guard<std::mutex> lock(mu_);
      answered_ = true;
      changed_.notify_all();
    }
    bool Wait() {
      std::unique_lock<std::mutex> lock(mu_);
      return changed_.wait_for(lock, kClientWait, [this] { return answered_; });
    }

   private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool answered_ = false;
  };
  // Never destroyed: the HAL client holds a plain pointer until it answers.
  static Answer* const answer = [] {
    auto* created = new Answer;
    if (HubMux::CreateHalClient()) HubMux::ConnectInBackground(*created);
    return created;
  }();
  return answer->Wait();
}

// The log capture, the process's stats service, and the clients that a test
// hands to Keep().
class NanoappClientTest : public ::testing::Test {
 protected:
  // The program's stats service (the reporter is process-wide).
  static sim::FakeStatsService& Stats() { return StatsService(); }

  void SetUp() override {
    atoms_at_start_ = Stats().AtomCount();
    recorded_atoms_at_start_ = Stats().Atoms().size();
  }

  // Ends every kept client: socket clients are disconnected (their receive
  // thread holds a reference), then the handles are released once they are
  // the last ones. REQUIRES: the test holds no other handle to them.
  void EndClients() {
    for (const android::sp<NanoappClient>& client : clients_) {
      client->DisconnectSocket();
      WaitForOnlyHandle(*client, 1);
    }
    clients_.clear();
  }

  // Waits until the client's own threads (the HAL background connection, the
  // disconnect thread) have let go of it, so that `handles` are its only
  // references. Then the test's release is the last one, and destroys the
  // client on the test's thread.
  static void WaitForOnlyHandle(const NanoappClient& client, int handles = 1) {
    EXPECT_TRUE(WaitUntil([&] { return client.getStrongCount() <= handles; }, kClientWait))
        << "references to the client: " << client.getStrongCount();
  }

  template <class Client>
  android::sp<Client> Keep(android::sp<Client> client) {
    if (client != nullptr) clients_.push_back(client);
    return client;
  }

  // Atoms the stats service received since the test started (the reporter
  // delivers on its own thread: wait for them first).
  size_t NewAtomCount() const { return Stats().AtomCount() - atoms_at_start_; }
  std::vector<aidl::android::frameworks::stats::VendorAtom> NewAtoms() const {
    std::vector<aidl::android::frameworks::stats::VendorAtom> atoms = Stats().Atoms();
    const size_t skip = std::min(recorded_atoms_at_start_, atoms.size());
    atoms.erase(atoms.begin(), atoms.begin() + static_cast<std::ptrdiff_t>(skip));
    return atoms;
  }
  bool WaitForNewAtoms(size_t count, std::chrono::milliseconds timeout = kClientWait) const {
    return Stats().WaitForAtoms(atoms_at_start_ + count, timeout);
  }

  LogCapture logs_;

 private:
  size_t atoms_at_start_ = 0;
  size_t recorded_atoms_at_start_ = 0;
  std::vector<android::sp<NanoappClient>> clients_;
};

// Every client takes the HAL path, to the program's HalDevice.
class HalDeviceClientTest : public NanoappClientTest {
 protected:
  using Method = HalDevice::Method;
  using ContextHubMessage = HalDevice::ContextHubMessage;
  using NanoappInfo = HalDevice::NanoappInfo;

  // The program's device; the first call publishes the hub (the HAL is up).
  static HalDevice& Device() { return HalDevice::Get(); }

  void SetUp() override {
    NanoappClientTest::SetUp();
    // Queries are answered with an empty list unless a test lists nanoapps.
    Device().Restore();
    start_ = Device().Now();
  }

  void TearDown() override {
    Device().hub().JoinDeliveries();
    Device().Restore();
    // A later test expects a connected HAL client, if there is one.
    if (HubMux::GetHalClient() != nullptr) {
      EXPECT_TRUE(WaitUntil([] { return HubMux::IsHalClientAvailable(); }, kClientWait));
    }
    EndClients();
  }

  // Runs `create` (a feature's create(), say) and waits until the client it
  // made has registered with HubMux and asked for the nanoapp list (the list
  // that the hub is set to answer with may still be on its way). The caller
  // holds the only handle: HAL-path clients built with NanoappClient::Make
  // may be released at any time, even while HAL callbacks run.
  template <class Create>
  auto ConnectWith(Create create) -> decltype(create()) {
    const HalDevice::Mark before = Device().Now();
    auto client = create();
    EXPECT_NE(client, nullptr);
    if (client != nullptr) {
      // The registration is followed by the client's nanoapp query.
      EXPECT_TRUE(Device().WaitForCalls(Method::kQueryNanoapps, 1, before, kClientWait));
      WaitForOnlyHandle(*client);
    }
    return client;
  }
  android::sp<TestNanoappClient> ConnectClient(
      uint64_t nanoappId, char16_t hostEndpointId,
      std::shared_ptr<ClientRecord> record = std::make_shared<ClientRecord>()) {
    return ConnectWith(
        [&] { return TestNanoappClient::Create(nanoappId, hostEndpointId, std::move(record)); });
  }

  // Kills the HAL service and waits until the HAL client noticed; its
  // reconnection then waits for RepublishHal(), which a test that kills must
  // call before it ends.
  void KillHal() {
    ASSERT_TRUE(Device().hub().Kill());
    ASSERT_TRUE(WaitUntil([] { return !HubMux::IsHalClientAvailable(); }, kClientWait));
  }
  void RepublishHal() {
    Device().hub().Publish();
    ASSERT_TRUE(WaitUntil([] { return HubMux::IsHalClientAvailable(); }, kClientWait));
  }

  // Where the device's records stood when the test started (set by SetUp).
  HalDevice::Mark start_;
};

// No HAL is declared, so every client takes the socket path to a
// FakeChreDaemon on "chre" in the private /dev/socket.
class SocketPathTest : public NanoappClientTest {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_PRIVATE_DEV_SOCKET();
    NanoappClientTest::SetUp();
    binder_standin::UndeclareService(sim::FakeContextHub::InstanceName());
    daemon_ = std::make_unique<sim::FakeChreDaemon>(kChreSocketName);
    std::string error;
    ASSERT_TRUE(daemon_->Start(&error)) << error;
  }

  void TearDown() override {
    EndClients();
    daemon_.reset();
  }

  // Runs `create` (a feature's create(), say) and keeps the client it made
  // until TearDown. The client connects in the background; wait on the
  // daemon (WaitForListRequestsAnswered) or on the client's own effects.
  template <class Create>
  auto ConnectWith(Create create) -> decltype(create()) {
    auto client = Keep(create());
    EXPECT_NE(client, nullptr);
    return client;
  }
  android::sp<TestNanoappClient> ConnectClient(
      uint64_t nanoappId, char16_t hostEndpointId,
      std::shared_ptr<ClientRecord> record = std::make_shared<ClientRecord>()) {
    return ConnectWith(
        [&] { return TestNanoappClient::Create(nanoappId, hostEndpointId, std::move(record)); });
  }

  // Sends a message of `type` from the client's nanoapp on `connection` and
  // waits until the client has it: every packet sent before has been handled.
  bool Barrier(const TestNanoappClient& client, int connection, uint32_t type = 0xBA77) {
    const size_t seen = client.record().Messages().size();
    return daemon_->SendNanoappMessageTo(connection, client.GetNanoappId(), type, {}) &&
           client.record().WaitForMessages(seen + 1);
  }

  std::unique_ptr<sim::FakeChreDaemon> daemon_;
};

}  // namespace test
}  // namespace kova
