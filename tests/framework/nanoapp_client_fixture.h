// Fixtures for tests of nanoapp clients: the framework's own tests and those
// of the feature clients.
//
// HubMux's HAL client, the reporter and the service manager's registrations
// are process-wide and live until exit, so a test program runs either the HAL
// path or the socket path, never both:
//   - HalPathTest: a FakeContextHub (and a FakeStatsService) published once
//     for the whole program; every client connects to the HAL. Records of the
//     fakes grow over the program's tests; NewCalls() and friends count from
//     the start of the current test.
//   - SocketPathTest: no HAL declared, so every client falls back to the
//     socket "chre", served by a FakeChreDaemon per test in the process's
//     private /dev/socket.
// Clients handed to Keep() are ended in TearDown: disconnected first (a
// socket client's receive thread holds a reference to it), then released.
// SocketPathTest keeps every client that it connects; on the HAL path the
// test's own handle is enough, since a client built with NanoappClient::Make
// may be released at any time.
//
// The test feature client and its record are in test_nanoapp_client.h.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/NanoappInfo.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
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
#include "sim/private_namespace.h"
#include "sim/process_resources.h"
#include "tests/framework/test_nanoapp_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/reserved_sockets.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace kova {
namespace testing {

// The socket name that NanoappClient connects to.
inline constexpr char kChreSocketName[] = "chre";

// printf into a string, for expected log lines.
inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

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
  // Published once for the whole program (the reporter is process-wide).
  static sim::FakeStatsService& Stats() {
    // Never destroyed: the reporter may use it until exit.
    static const std::shared_ptr<sim::FakeStatsService>* const stats = [] {
      auto* service = new std::shared_ptr<sim::FakeStatsService>(
          ndk::SharedRefBase::make<sim::FakeStatsService>());
      (*service)->Publish();
      return service;
    }();
    return **stats;
  }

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

// Every client takes the HAL path, to one FakeContextHub for the program.
class HalPathTest : public NanoappClientTest {
 protected:
  using Method = sim::FakeContextHub::Method;
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;
  using NanoappInfo = aidl::android::hardware::contexthub::NanoappInfo;

  // Published before any client of the program connects; never destroyed.
  static sim::FakeContextHub& Hub() {
    static const std::shared_ptr<sim::FakeContextHub>* const hub = [] {
      auto* service = new std::shared_ptr<sim::FakeContextHub>(
          ndk::SharedRefBase::make<sim::FakeContextHub>());
      (*service)->Publish();
      return service;
    }();
    return **hub;
  }

  void SetUp() override {
    NanoappClientTest::SetUp();
    // Queries are answered with an empty list unless a test lists nanoapps.
    Hub().SetNanoapps({});
    Hub().SetMessageHook(nullptr);
    Hub().SetRefuseSendMessage(false);
    for (auto method : {Method::kGetInterfaceVersion, Method::kRegisterCallback,
                        Method::kQueryNanoapps, Method::kOnHostEndpointConnected,
                        Method::kOnHostEndpointDisconnected, Method::kSendMessageToHub}) {
      calls_at_start_.push_back(Hub().Count(method));
    }
  }

  void TearDown() override {
    Hub().JoinDeliveries();
    for (char16_t id : refused_endpoints_) Hub().SetRefuseEndpoint(id, false);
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
    const size_t queries = Hub().Count(Method::kQueryNanoapps);
    auto client = create();
    EXPECT_NE(client, nullptr);
    if (client != nullptr) {
      EXPECT_TRUE(WaitForRegistration(queries));
      WaitForOnlyHandle(*client);
    }
    return client;
  }
  android::sp<TestNanoappClient> ConnectClient(
      uint64_t nanoappId, char16_t hostEndpointId,
      std::shared_ptr<ClientRecord> record = std::make_shared<ClientRecord>()) {
    return ConnectWith([&] {
      return TestNanoappClient::Create(nanoappId, hostEndpointId, std::move(record));
    });
  }
  // Waits for the nanoapp query that follows the registration of the client
  // that started connecting when `queriesBefore` queries had been made.
  bool WaitForRegistration(size_t queriesBefore) const {
    return Hub().WaitForCount(Method::kQueryNanoapps, queriesBefore + 1, kClientWait);
  }

  // Refuses the endpoint until the test ends.
  void RefuseEndpoint(char16_t hostEndpointId) {
    refused_endpoints_.push_back(hostEndpointId);
    Hub().SetRefuseEndpoint(hostEndpointId, true);
  }

  // Calls of `method` since the test started.
  std::vector<sim::FakeContextHub::Call> NewCalls(Method method) const {
    std::vector<sim::FakeContextHub::Call> calls = Hub().CallsOf(method);
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(CallsAtStart(method)));
    return calls;
  }
  bool WaitForNewCalls(Method method, size_t count,
                       std::chrono::milliseconds timeout = kClientWait) const {
    return Hub().WaitForCount(method, CallsAtStart(method) + count, timeout);
  }

  // Kills the HAL service and waits until the HAL client noticed; its
  // reconnection then waits for RepublishHal(), which a test that kills must
  // call before it ends.
  void KillHal() {
    ASSERT_TRUE(Hub().Kill());
    ASSERT_TRUE(WaitUntil([] { return !HubMux::IsHalClientAvailable(); }, kClientWait));
  }
  void RepublishHal() {
    Hub().Publish();
    ASSERT_TRUE(WaitUntil([] { return HubMux::IsHalClientAvailable(); }, kClientWait));
  }

  static std::vector<NanoappInfo> Nanoapps(std::initializer_list<uint64_t> ids) {
    std::vector<NanoappInfo> list;
    for (uint64_t id : ids) {
      NanoappInfo info;
      info.nanoappId = static_cast<int64_t>(id);
      info.enabled = true;
      list.push_back(info);
    }
    return list;
  }
  static ContextHubMessage MessageFrom(uint64_t nanoappId, int32_t type,
                                       std::vector<uint8_t> body) {
    ContextHubMessage message;
    message.nanoappId = static_cast<int64_t>(nanoappId);
    message.hostEndPoint = sim::FakeChreDaemon::kBroadcastHostEndpoint;
    message.messageType = type;
    message.messageBody = std::move(body);
    return message;
  }

 private:
  size_t CallsAtStart(Method method) const { return calls_at_start_.at(static_cast<size_t>(method)); }

  std::vector<size_t> calls_at_start_;
  std::vector<char16_t> refused_endpoints_;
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
    return ConnectWith([&] {
      return TestNanoappClient::Create(nanoappId, hostEndpointId, std::move(record));
    });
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

}  // namespace testing
}  // namespace kova
