// HubMux's fan-out of HAL callbacks to the registered clients: nanoapp lists,
// messages, hub restarts, the HAL connection state, and clients destroyed
// while callbacks run.
#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::AsyncEventType;
using aidl::android::hardware::contexthub::MessageDeliveryStatus;
using aidl::android::hardware::contexthub::NanSessionRequest;

using HubMuxTest = HalDeviceClientTest;

// Builds the exact log line that the tests below look for. The cast is needed because %llx takes
// an unsigned long long, while uint64_t may be an unsigned long on a 64-bit platform.
std::string Skipped(uint64_t nanoappId) {
  return Format("Skipped a broadcast message from nanoapp 0x%llx", (unsigned long long)nanoappId);
}

// Both fan-outs go over clients in registration order but differ in where they stop: a nanoapp
// list reaches each client with the id, while a message goes to the first match alone. The order
// of the two ConnectClient calls therefore decides which client gets the message.
TEST_F(HubMuxTest, TwoClientsOfOneNanoappAreBothInitializedButOnlyTheFirstGetsMessages) {
  constexpr uint64_t kId = 0x5A656E7472002001;
  android::sp<TestNanoappClient> first = ConnectClient(kId, 21);
  android::sp<TestNanoappClient> second = ConnectClient(kId, 22);

  ASSERT_TRUE(Delivered(Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kId}))));
  EXPECT_EQ(first->record().ConnectedCount(), 1);
  EXPECT_EQ(second->record().ConnectedCount(), 1);
  // Endpoint 21 before 22 shows that the list was walked in registration order.
  const auto endpoints = Device().CallsSince(Method::kOnHostEndpointConnected, start_);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].endpointInfo.hostEndpointId, 21);
  EXPECT_EQ(endpoints[1].endpointInfo.hostEndpointId, 22);

  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 4, {7}))));
  EXPECT_EQ(first->record().Messages().size(), 1u);
  EXPECT_TRUE(second->record().Messages().empty());

  // Once the first is gone the second one is the first of its nanoapp.
  first.clear();
  // Type 5, unlike the earlier type 4, proves that the second client got this message and not a
  // late copy of the first one.
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 5, {8}))));
  ASSERT_EQ(second->record().Messages().size(), 1u);
  EXPECT_EQ(second->record().Messages()[0].type, 5u);
}

TEST_F(HubMuxTest, AClientRegisteredTwiceIsInitializedTwicePerList) {
  constexpr uint64_t kId = 0x5A656E7472002002;
  android::sp<TestNanoappClient> client = ConnectClient(kId, 23);
  // ConnectClient has already registered this client, so this adds a second entry for the same
  // object. The registry does not filter duplicates, which the two log lines below make visible.
  HubMux::RegisterNanoappClient(client.get());

  // One list makes the walk meet the client twice: the first entry initializes it, and the second
  // finds it initialized and only logs the skip. Hence a connected count of 1, with one log line
  // of each kind.
  ASSERT_TRUE(Delivered(Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kId}))));
  EXPECT_EQ(client->record().ConnectedCount(), 1);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag,
                        Format("Initializing nanoapp 0x%llx", (unsigned long long)kId)),
            1u);
  EXPECT_EQ(
      logs_.Count(ANDROID_LOG_INFO, kKovaTag,
                  Format("Nanoapp 0x%llx is already initialized. Skip", (unsigned long long)kId)),
      1u);
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 4, {}))));
  EXPECT_EQ(client->record().Messages().size(), 1u) << "the first registration takes it";

  // Both registrations go with the client.
  client.clear();
  // If one of the two entries had outlived the client, it would still match kId and the message
  // would not be logged as skipped.
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 4, {}))));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, Skipped(kId)));
}

TEST_F(HubMuxTest, AMessageForANanoappThatNoClientServesIsSkipped) {
  constexpr uint64_t kId = 0x5A656E7472002003;
  constexpr uint64_t kUnserved = 0x5A656E74720020FF;
  android::sp<TestNanoappClient> client = ConnectClient(kId, 24);
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kUnserved, 4, {1}))));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, Skipped(kUnserved)));
  EXPECT_TRUE(client->record().Messages().empty());
  EXPECT_FALSE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, Skipped(kId)));
}

// Force matters in two ways here: it initializes a client again that is already initialized
// (listed goes from 1 to 2), and it initializes one whose nanoapp was in no list (neverListed goes
// from 0 to 1).
TEST_F(HubMuxTest, AHubRestartReinitializesEveryRegisteredClientWithForce) {
  constexpr uint64_t kListed = 0x5A656E7472002004;
  constexpr uint64_t kNeverListed = 0x5A656E7472002005;
  Device().hub().SetNanoapps(HalDevice::Nanoapps({kListed}));
  android::sp<TestNanoappClient> listed = ConnectClient(kListed, 25);
  android::sp<TestNanoappClient> neverListed = ConnectClient(kNeverListed, 26);
  ASSERT_TRUE(listed->record().WaitForConnected(1));
  // Waits for the list deliveries still under way, so that the zero checked next means "not in the
  // list" and not "the list has not arrived yet".
  Device().hub().JoinDeliveries();
  ASSERT_EQ(neverListed->record().ConnectedCount(), 0);

  ASSERT_TRUE(Delivered(Device().hub().DeliverAsyncEvent(AsyncEventType::RESTARTED)));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag,
                        "CHRE has restarted. Reconnecting endpoints of LibKovaNappClient"));
  EXPECT_EQ(listed->record().ConnectedCount(), 2);
  EXPECT_EQ(neverListed->record().ConnectedCount(), 1);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag,
                        Format("Initializing nanoapp 0x%llx", (unsigned long long)kNeverListed)),
            1u);
  // The two queries are the ones made when the two clients connected; the restart adds none,
  // because it goes through the registered clients without consulting a list.
  EXPECT_EQ(Device().CallsSince(Method::kQueryNanoapps, start_).size(), 2u)
      << "no list is asked for";

  // Any other event is ignored.
  ASSERT_TRUE(Delivered(Device().hub().DeliverAsyncEvent(static_cast<AsyncEventType>(2))));
  EXPECT_EQ(listed->record().ConnectedCount(), 2);
  EXPECT_EQ(neverListed->record().ConnectedCount(), 1);
}

TEST_F(HubMuxTest, IsHalClientAvailableFollowsTheHalConnection) {
  constexpr uint64_t kId = 0x5A656E7472002006;
  Device().hub().SetNanoapps(HalDevice::Nanoapps({kId}));
  android::sp<TestNanoappClient> client = ConnectClient(kId, 27);
  ASSERT_TRUE(client->record().WaitForConnected(1));
  EXPECT_TRUE(HubMux::IsHalClientAvailable());
  android::chre::HalClient* const halClient = HubMux::GetHalClient();
  ASSERT_NE(halClient, nullptr);

  KillHal();
  EXPECT_EQ(HubMux::GetHalClient(), halClient) << "the HAL client stays";
  const std::string unavailable = "HalClient is unavailable. Abort nanoapp (re)initialization";
  // Even a forced initialization stops while the HAL is away: the error is logged before the
  // client is told anything, so its count stays at 1.
  client->InitializeNanoapp(true);
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kKovaTag, unavailable));
  EXPECT_EQ(client->record().ConnectedCount(), 1);

  // While the HAL is away (its reconnection waits for the service) a send
  // fails at once: it goes to this client's own socket client, which was
  // never connected, and never reaches the HAL.
  const size_t sends = Device().CallsSince(Method::kSendMessageToHub, start_).size();
  const std::string noSocket = "Tried sending a message, but don't have a valid socket handle";
  EXPECT_FALSE(client->SendNanoappMessage(0x9010, 1, nullptr, 0));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kChreTag, noSocket), 1u);
  RepublishHal();
  // An unchanged count after the HAL is back shows that the failed send was not kept and replayed
  // on reconnection.
  EXPECT_EQ(Device().CallsSince(Method::kSendMessageToHub, start_).size(), sends);
  EXPECT_TRUE(client->SendNanoappMessage(0x9010, 1, nullptr, 0));
  EXPECT_EQ(Device().CallsSince(Method::kSendMessageToHub, start_).size(), sends + 1);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kChreTag, noSocket), 1u);
  client->InitializeNanoapp(true);
  // The count was 1 before the HAL went away, so 2 means that the forced call alone added one; the
  // reconnection did not initialize the client by itself.
  EXPECT_EQ(client->record().ConnectedCount(), 2);
}

// A HAL that calls back while a client's call into it waits (a nested call,
// which runs on the waiting thread) reaches a fan-out from inside another on
// the same thread. The registry lock prefers writers, as on a device: with a
// client registering meanwhile, a second shared hold would wait behind that
// writer, which waits for the first hold.
TEST_F(HubMuxTest, AFanOutInsideAnotherOnTheSameThreadDoesNotWaitBehindARegistration) {
  constexpr uint64_t kId = 0x5A656E7472002010;
  constexpr uint64_t kLateId = 0x5A656E7472002011;
  auto record = std::make_shared<ClientRecord>();
  android::sp<TestNanoappClient> client = ConnectClient(kId, 30, record);
  // Fetched up front so that the hub's message hook can call the callback directly, on the thread
  // that is already inside the first fan-out.
  const std::shared_ptr<HalDevice::IContextHubCallback> callback =
      Device().hub().RegisteredCallback();
  ASSERT_NE(callback, nullptr);

  // Zero means that the registering thread has not run yet; the wait below tests for that before
  // it asks whether the thread sleeps.
  std::atomic<pid_t> writer{0};
  std::thread registering;
  android::sp<TestNanoappClient> late;
  // In the fan-out of message 1 the client sends; the HAL answers message 2
  // from inside that send, once another client waits to register.
  record->SetMessageHook([&](const ClientRecord::Message& message) {
    // The nested message 2 runs this same hook. Without the type check it would send again, and
    // the hub's hook would then assign to `registering` while that thread is still joinable, which
    // ends the process.
    if (message.type == 1) {
      EXPECT_TRUE(client->SendNanoappMessage(0, 9, nullptr, 0));
    }
  });
  Device().hub().SetMessageHook([&](const HalDevice::ContextHubMessage& sent) {
    if (sent.messageType != 9) return;
    registering = std::thread([&] {
      writer = ThreadId();
      late = TestNanoappClient::Create(kLateId, 31, std::make_shared<ClientRecord>());
    });
    // The registering thread being asleep is taken as the sign that it is queued for the registry
    // lock. Calling back earlier could let the nested fan-out finish before any writer waits, and
    // the test would prove nothing.
    EXPECT_TRUE(WaitUntil([&] { return writer.load() != 0 && ThreadIsAsleep(writer.load()); },
                          kClientWait));
    EXPECT_TRUE(callback->handleContextHubMessage(HalDevice::MessageFrom(kId, 2, {}), {}).isOk());
  });

  // The result is kept and asserted only after Restore(), so that a failure does not skip the
  // restore: the hub's hook captures locals of this test by reference.
  const bool delivered =
      Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 1, {})));
  Device().Restore();
  ASSERT_TRUE(delivered) << "the nested fan-out waited behind the registration";
  // `late` is written on the registering thread, so it may be read only after the join.
  registering.join();
  const std::vector<ClientRecord::Message> messages = record->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 1u);
  EXPECT_EQ(messages[1].type, 2u);
  ASSERT_NE(late, nullptr);
  late.clear();
}

TEST_F(HubMuxTest, TheCallbackNamesItselfAndIgnoresTheOtherEvents) {
  android::sp<TestNanoappClient> client = ConnectClient(0x5A656E7472002007, 28);
  // The callback's methods are called directly here, without a delivery from the hub.
  const auto callback = Device().hub().RegisteredCallback();
  ASSERT_NE(callback, nullptr);
  std::string name;
  ASSERT_TRUE(callback->getName(&name).isOk());
  EXPECT_EQ(name, "LibKovaNappClient");
  std::array<uint8_t, 16> uuid{};
  ASSERT_TRUE(callback->getUuid(&uuid).isOk());
  EXPECT_EQ(uuid, (std::array<uint8_t, 16>{0x26, 0xF4, 0x53, 0x4B, 0xEA, 0x5B, 0x43, 0xDE, 0xA2,
                                           0x13, 0xF0, 0x2E, 0x1A, 0x13, 0x54, 0x6E}));
  EXPECT_TRUE(callback->handleTransactionResult(1, true).isOk());
  EXPECT_TRUE(callback->handleNanSessionRequest(NanSessionRequest{}).isOk());
  EXPECT_TRUE(callback->handleMessageDeliveryStatus(28, MessageDeliveryStatus{}).isOk());
  EXPECT_EQ(client->record().ConnectedCount(), 0);
  EXPECT_TRUE(client->record().Messages().empty());
}

// The destruction of a registered client waits until no fan-out can reach
// it, and only then destroys any of its parts.
TEST_F(HubMuxTest, DestructionWaitsForTheCallIntoTheClient) {
  constexpr uint64_t kId = 0x5A656E7472002008;
  Gate gate;
  std::atomic<bool> destroyedDuringCall{false};
  auto record = std::make_shared<ClientRecord>();
  record->SetMessageHook([&](const ClientRecord::Message&) {
    gate.Enter();
    // Read after the gate opens but still inside the call into the client: true would mean that
    // the client was destroyed under a running callback.
    destroyedDuringCall = record->Destroyed();
  });
  android::sp<TestNanoappClient> client = ConnectClient(kId, 29, record);
  std::shared_future<bool> delivery =
      Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 5, {1, 2}));
  ASSERT_TRUE(gate.WaitEntered(1, kClientWait));

  // The destroyer thread empties `client`, so the reference count has to be watched through a
  // plain pointer. That works only while the destructor is held up; after the gate opens, `raw`
  // must not be used.
  TestNanoappClient* const raw = client.get();
  std::atomic<pid_t> destroyerId{0};
  std::thread destroyer([&] {
    // Stored before the release, so once the strong count reads 0 the id is set and the sleep
    // check looks at the right thread.
    destroyerId = ThreadId();
    client.clear();
  });
  // The last reference is gone and the destructor waits: no part of the
  // client has been destroyed yet.
  ASSERT_TRUE(
      WaitUntil([&] { return raw->getStrongCount() == 0 && ThreadIsAsleep(destroyerId.load()); },
                kClientWait));
  EXPECT_FALSE(record->Destroyed());
  gate.Open();
  destroyer.join();
  EXPECT_TRUE(Delivered(delivery));
  EXPECT_FALSE(destroyedDuringCall.load());
  EXPECT_EQ(record->Journal(), (std::vector<std::string>{"message 5", "destroyed"}));

  // The destructor also took the client out of the registry: a message for the same id now finds
  // no one.
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 6, {}))));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, Skipped(kId)));
}

// Here the client being destroyed is not the one being called but one that the walk has yet to
// reach. Its destructor has to wait for the whole walk, not just for a call into itself.
TEST_F(HubMuxTest, DestructionDuringAWalkLetsTheWalkReachTheClientIntact) {
  constexpr uint64_t kBlockingId = 0x5A656E7472002009;
  constexpr uint64_t kDestroyedId = 0x5A656E747200200A;
  Gate gate;
  auto blockingRecord = std::make_shared<ClientRecord>();
  blockingRecord->SetConnectedHook([&] { gate.Enter(); });
  auto destroyedRecord = std::make_shared<ClientRecord>();
  // `blocking` must connect first: the walk follows registration order, and it has to stop before
  // it gets to the other client.
  android::sp<TestNanoappClient> blocking = ConnectClient(kBlockingId, 30, blockingRecord);
  android::sp<TestNanoappClient> destroyed = ConnectClient(kDestroyedId, 31, destroyedRecord);

  // The walk stops in the first client while the second one is released.
  std::shared_future<bool> delivery =
      Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kBlockingId, kDestroyedId}));
  ASSERT_TRUE(gate.WaitEntered(1, kClientWait));
  TestNanoappClient* const raw = destroyed.get();
  std::atomic<pid_t> destroyerId{0};
  std::thread destroyer([&] {
    destroyerId = ThreadId();
    destroyed.clear();
  });
  ASSERT_TRUE(
      WaitUntil([&] { return raw->getStrongCount() == 0 && ThreadIsAsleep(destroyerId.load()); },
                kClientWait));
  EXPECT_FALSE(destroyedRecord->Destroyed());
  // The walk now goes on to the second client, whose strong count is already 0 but whose parts are
  // all still there.
  gate.Open();
  destroyer.join();

  EXPECT_TRUE(Delivered(delivery));
  // "connected" ahead of "destroyed" shows that the walk reached the client before its destruction
  // went on.
  EXPECT_EQ(destroyedRecord->Journal(), (std::vector<std::string>{"connected", "destroyed"}));
  EXPECT_EQ(blockingRecord->ConnectedCount(), 1);
}

}  // namespace
}  // namespace test
}  // namespace kova
