// A client stays on the path that it took, whatever becomes of the process's
// HAL client later: one that fell back to the socket when the HAL refused its
// callback keeps sending over the socket once the HAL client has reconnected
// after a HAL restart; one that took the HAL path keeps sending over the HAL,
// and fails there while the HAL is gone for good, without trying its socket.
//
// A program of its own: the HAL client's one background connection must fail
// (a refused callback registration), and the HAL goes away for good at the
// end, which no later test of a process could recover from.
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using sim::FakeChreDaemon;
using Method = sim::FakeContextHub::Method;

constexpr uint64_t kSocketNanoappId = 0x5A656E7472005001;
constexpr uint64_t kHalNanoappId = 0x5A656E7472005002;
constexpr char16_t kSocketClientEndpoint = 71;
constexpr char16_t kHalClientEndpoint = 72;
constexpr char16_t kSocketEndpoint = 0x9071;
constexpr char kNoSocketHandle[] = "Tried sending a message, but don't have a valid socket handle";

std::string Skipped(uint64_t nanoappId) {
  return Format("Skipped a broadcast message from nanoapp 0x%llx", (unsigned long long)nanoappId);
}

std::string UnknownEndpoint(char16_t endpoint) {
  return Format(
      "Endpoint id %u of LibKovaNappClient is unknown or disconnected. Message sending "
      "will be skipped in the future",
      static_cast<unsigned>(endpoint));
}

// The HAL refuses the first callback registration; a CHRE daemon serves
// "chre" and answers every message with type + 100.
class NanoappClientPathTest : public NanoappClientTest {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_PRIVATE_DEV_SOCKET();
    NanoappClientTest::SetUp();
    hub_ = ndk::SharedRefBase::make<sim::FakeContextHub>();
    hub_->SetRefuseRegisterCallback(true);
    hub_->Publish();
    daemon_ = std::make_unique<FakeChreDaemon>(kChreSocketName);
    daemon_->SetNanoapps({kSocketNanoappId});
    daemon_->SetMessageHook([this](const FakeChreDaemon::ReceivedMessage& message) {
      daemon_->SendNanoappMessageTo(message.connection, message.nanoappId,
                                    message.messageType + 100, message.payload);
    });
    std::string error;
    ASSERT_TRUE(daemon_->Start(&error)) << error;
  }

  void TearDown() override {
    if (hub_ != nullptr) hub_->JoinDeliveries();
    EndClients();
    daemon_.reset();
  }

  // Kills the HAL and, when `restart`, brings it back; waits until the HAL
  // client has reconnected, or has given up.
  void KillHal(bool restart) {
    if (!restart) binder_standin::UndeclareService(sim::FakeContextHub::InstanceName());
    ASSERT_TRUE(hub_->Kill());
    if (restart) {
      hub_->Publish();
      ASSERT_TRUE(WaitUntil([] { return HubMux::IsHalClientAvailable(); }, kClientWait));
    } else {
      ASSERT_TRUE(logs_.WaitFor(
          [](const std::vector<LogLine>& lines) {
            for (const LogLine& line : lines) {
              if (line.message.find("Failed to fully reconnect to CHRE HAL") == 0) return true;
            }
            return false;
          },
          kClientWait));
      EXPECT_FALSE(HubMux::IsHalClientAvailable());
    }
  }

  // A socket-path send that the daemon must receive; the nanoapp's answer
  // must reach the client.
  void ExpectSocketSend(TestNanoappClient& client, uint32_t type) {
    const size_t received = daemon_->MessageCount();
    const size_t answers = client.record().Messages().size();
    ASSERT_TRUE(client.SendNanoappMessage(kSocketEndpoint, static_cast<int>(type), nullptr, 0));
    ASSERT_TRUE(daemon_->WaitForMessages(received + 1));
    const FakeChreDaemon::ReceivedMessage message = daemon_->Messages().back();
    EXPECT_EQ(message.nanoappId, kSocketNanoappId);
    EXPECT_EQ(message.messageType, type);
    EXPECT_EQ(message.hostEndpoint, kSocketEndpoint);
    ASSERT_TRUE(client.record().WaitForMessages(answers + 1));
    EXPECT_EQ(client.record().Messages().back().type, type + 100);
  }

  std::shared_ptr<sim::FakeContextHub> hub_;
  std::unique_ptr<FakeChreDaemon> daemon_;
};

TEST_F(NanoappClientPathTest, EachClientSendsOnThePathThatItTook) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which no client has connected yet";
  ASSERT_EQ(HubMux::GetHalClient(), nullptr);

  // The HAL refuses the callback: the first client falls back to the socket.
  android::sp<TestNanoappClient> socketClient = Keep(TestNanoappClient::Create(
      kSocketNanoappId, kSocketClientEndpoint, std::make_shared<ClientRecord>()));
  ASSERT_NE(socketClient, nullptr);
  ASSERT_TRUE(socketClient->record().WaitForConnected(1));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kKovaTag,
                        "Failed to initialize a binder connection to CHRE HAL. Fall back to use a "
                        "socket client"));
  EXPECT_FALSE(HubMux::IsHalClientAvailable());

  // The HAL restarts and now takes the callback: the HAL client is connected.
  hub_->SetRefuseRegisterCallback(false);
  KillHal(/*restart=*/true);
  EXPECT_EQ(hub_->AcceptedCount(Method::kRegisterCallback), 1u);

  // The socket client's sends still go to the daemon, and the nanoapp's
  // answers come back over the socket. Over the HAL they would carry an
  // endpoint that nobody registered, and the answers would reach nobody.
  ExpectSocketSend(*socketClient, 5);
  ExpectSocketSend(*socketClient, 6);
  EXPECT_EQ(hub_->Count(Method::kSendMessageToHub), 0u);
  EXPECT_FALSE(logs_.Has(ANDROID_LOG_WARN, kChreTag, UnknownEndpoint(kSocketClientEndpoint)));
  ASSERT_TRUE(Delivered(hub_->DeliverMessage([] {
    aidl::android::hardware::contexthub::ContextHubMessage message;
    message.nanoappId = static_cast<int64_t>(kSocketNanoappId);
    message.messageType = 7;
    return message;
  }())));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, Skipped(kSocketNanoappId)))
      << "the socket client never registered for HAL callbacks";

  // A client created now is told at once that the HAL is connected: it takes
  // the HAL path, and its socket client stays unconnected.
  hub_->SetNanoapps({[] {
    aidl::android::hardware::contexthub::NanoappInfo info;
    info.nanoappId = static_cast<int64_t>(kHalNanoappId);
    return info;
  }()});
  android::sp<TestNanoappClient> halClient = TestNanoappClient::Create(
      kHalNanoappId, kHalClientEndpoint, std::make_shared<ClientRecord>());
  ASSERT_NE(halClient, nullptr);
  ASSERT_TRUE(halClient->record().WaitForConnected(1));
  ASSERT_TRUE(halClient->SendNanoappMessage(kSocketEndpoint, 8, nullptr, 0));
  ASSERT_EQ(hub_->Count(Method::kSendMessageToHub), 1u);
  EXPECT_EQ(hub_->CallsOf(Method::kSendMessageToHub).back().message.hostEndPoint,
            kHalClientEndpoint);
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 1u) << "only the socket client's";

  // The HAL goes away for good: the HAL-path client's sends go to its own
  // socket client, never connected, and fail there at once; the daemon sees
  // nothing of them. The socket client goes on.
  KillHal(/*restart=*/false);
  const size_t socketMessages = daemon_->MessageCount();
  EXPECT_FALSE(halClient->SendNanoappMessage(kSocketEndpoint, 9, nullptr, 0));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag, kNoSocketHandle));
  EXPECT_EQ(daemon_->MessageCount(), socketMessages);
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 1u);
  ExpectSocketSend(*socketClient, 10);
  EXPECT_EQ(hub_->Count(Method::kSendMessageToHub), 1u);

  halClient.clear();
  hub_->JoinDeliveries();
}

}  // namespace
}  // namespace test
}  // namespace kova
