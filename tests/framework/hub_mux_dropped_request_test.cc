// A background HAL connection that the HAL client cannot take: it answers the
// client false at once, on the client's own thread, as it does when it cannot
// start the connection. The client falls back to the socket (or, when its
// socket client cannot start either, its create() gives null), lets go of the
// reference that it held on itself for the answer, and stays on the socket
// once the HAL client is connected. The HAL client drops a request when 32
// are already waiting for its one background connection.
//
// A program of its own, because it needs a process in which the HAL client's
// background connection has not been started yet.
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/faults/faults.h"
#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using faults::Call;
using faults::Fault;
using faults::ScopedFault;
using sim::FakeChreDaemon;

constexpr size_t kWaiting = android::chre::HalClient::kMaxPendingCallbacks;
constexpr uint64_t kFirstId = 0x5A656E7472005100;
constexpr uint64_t kDroppedId = 0x5A656E74720051F0;
constexpr char16_t kSocketEndpoint = 0x9051;
constexpr char kDropped[] =
    "Too many pending bg connecting requests from LibKovaNappClient. Dropped";
constexpr char kFallBack[] =
    "Failed to initialize a binder connection to CHRE HAL. Fall back to use a socket client";
constexpr char kNoSocket[] = "Failed to connect to CHRE socket server";

// The HAL is declared but not running, so the background connection waits
// for it; a CHRE daemon serves "chre" and lists kDroppedId.
class HubMuxDroppedRequestTest : public HalDeviceClientTest {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_PRIVATE_DEV_SOCKET();
    ASSERT_TRUE(faults::Interposing());
    NanoappClientTest::SetUp();
    binder_standin::DeclareService(sim::FakeContextHub::InstanceName());
    daemon_ = std::make_unique<FakeChreDaemon>(kChreSocketName);
    daemon_->SetNanoapps({kDroppedId});
    std::string error;
    ASSERT_TRUE(daemon_->Start(&error)) << error;
  }

  void TearDown() override {
    if (daemon_ == nullptr) return;
    HalDeviceClientTest::TearDown();
    daemon_.reset();
  }

  std::unique_ptr<FakeChreDaemon> daemon_;
};

TEST_F(HubMuxDroppedRequestTest, TheClientIsToldFalseAtOnceAndStaysOnTheSocket) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which no client has connected yet";
  ASSERT_EQ(HubMux::GetHalClient(), nullptr);

  // The first request starts the background connection, which waits for the
  // HAL; the next ones wait with it until kWaiting are waiting.
  std::vector<android::sp<TestNanoappClient>> waiting;
  for (size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(TestNanoappClient::Create(kFirstId + i, static_cast<char16_t>(100 + i),
                                                std::make_shared<ClientRecord>()));
    ASSERT_NE(waiting.back(), nullptr);
  }
  EXPECT_FALSE(logs_.Has(ANDROID_LOG_ERROR, kChreTag, kDropped));
  // Before a client has taken a path, a send goes nowhere: not to the HAL
  // client, which would hold it until the HAL is up, nor to the socket
  // client, which is not connected.
  EXPECT_FALSE(waiting[0]->SendNanoappMessage(kSocketEndpoint, 1, nullptr, 0));
  EXPECT_EQ(logs_.CountContaining("Tried sending a message"), 0u);

  // One more: dropped and answered false on this thread, before Create
  // returns. The client is on the socket path, and holds no reference to
  // itself: its handle and its socket client's are the only ones.
  auto record = std::make_shared<ClientRecord>();
  android::sp<TestNanoappClient> dropped = TestNanoappClient::Create(kDroppedId, 150, record);
  ASSERT_NE(dropped, nullptr);
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kChreTag, kDropped));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kKovaTag, kFallBack));
  EXPECT_EQ(dropped->getStrongCount(), 2) << "the handle and the socket client's";
  ASSERT_TRUE(record->WaitForConnected(1));

  // One more whose socket client cannot start either: no client at all, and
  // nothing keeps it alive.
  auto noPathRecord = std::make_shared<ClientRecord>();
  {
    Fault noThread;
    noThread.error = EAGAIN;
    noThread.thread = faults::ThisThread();
    ScopedFault fault(Call::kPthreadCreate, noThread);
    EXPECT_EQ(TestNanoappClient::Create(kDroppedId, 151, noPathRecord), nullptr);
    EXPECT_EQ(faults::Injected(Call::kPthreadCreate), 1u);
  }
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kKovaTag, kNoSocket));
  EXPECT_TRUE(noPathRecord->Destroyed());
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, kDropped), 2u);

  // The HAL comes up: the waiting clients take the HAL path...
  Device();  // publishes the hub: the HAL comes up
  ASSERT_TRUE(Device().hub().WaitForCount(Method::kQueryNanoapps, kWaiting, kClientWait));
  ASSERT_TRUE(WaitUntil([] { return HubMux::IsHalClientAvailable(); }, kClientWait));
  for (const auto& client : waiting) WaitForOnlyHandle(*client);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kKovaTag, kFallBack), 2u) << "only the dropped ones";

  // ...and the dropped one stays on the socket.
  const size_t hubSends = Device().hub().Count(Method::kSendMessageToHub);
  ASSERT_TRUE(dropped->SendNanoappMessage(kSocketEndpoint, 3, nullptr, 0));
  ASSERT_TRUE(daemon_->WaitForMessages(1));
  EXPECT_EQ(daemon_->Messages()[0].nanoappId, kDroppedId);
  EXPECT_EQ(daemon_->Messages()[0].hostEndpoint, kSocketEndpoint);
  EXPECT_EQ(Device().hub().Count(Method::kSendMessageToHub), hubSends);
  ASSERT_TRUE(daemon_->SendNanoappMessageTo(0, kDroppedId, 4, {}));
  ASSERT_TRUE(record->WaitForMessages(1));
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 1u);

  // Ended by its owner, it is destroyed when its handle goes.
  dropped->DisconnectSocket();
  WaitForOnlyHandle(*dropped);
  dropped.clear();
  EXPECT_TRUE(record->Destroyed());
  waiting.clear();
}

}  // namespace
}  // namespace test
}  // namespace kova
