// HalClient's host endpoint table, its replay, message sending, the nanoapp
// query and the connection guard.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "tests/chre/hal_client_test_support.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::NanoappInfo;
using android::chre::HalClient;
using android::chre::HalErrorCode;

// Drives a HalClient against an in-process fake hub and checks each step from three sides: the
// returned status, the captured log lines and the hub's own record of its calls. Connect()
// publishes the hub, makes client_ and connects it, so a test that skips it sees NotConnected
// instead. What the client remembers shows through isEndpointConnected() and through
// tryReconnectEndpoints(), which sends each stored endpoint to the hub again. The hub's record
// grows through a whole test, and clearing the log does not reset it, so expected call counts
// include the earlier steps.
bool IsNotConnected(const ndk::ScopedAStatus& status) {
  return status.getExceptionCode() == EX_SERVICE_SPECIFIC &&
         status.getServiceSpecificError() == static_cast<int32_t>(HalErrorCode::NotConnected);
}

using HalClientEndpointsTest = HalClientTest;

TEST_F(HalClientEndpointsTest, ConnectingAKnownEndpointWarnsCallsTheHalAgainAndOverwrites) {
  Connect();
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1, "com.example.first")).isOk());
  EXPECT_TRUE(client_->isEndpointConnected(1));
  EXPECT_EQ(logs_.CountContaining("is already connected"), 0u);

  // Differs from the first registration in package name, type and tag, so the comparison of whole
  // structs at the end tells an overwritten entry from one that was kept.
  HalClient::HostEndpointInfo second = Endpoint(1, "com.example.second");
  second.type = HalClient::HostEndpointInfo::Type::APP;
  second.attributionTag = "tag";
  ASSERT_TRUE(client_->connectEndpoint(second).isOk());
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_WARN, kChreTag, "Endpoint id 1 of TestClient is already connected"));
  // The warning does not end the call early: the hub sees the second registration as well.
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 2u);

  // The replay shows the stored copy.
  HalClient::tryReconnectEndpoints(client_.get());
  const auto calls = hub_->CallsOf(Method::kOnHostEndpointConnected);
  // Two registrations plus one replayed entry. A fourth call would mean that the table held id 1
  // twice.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].endpointInfo, second);
}

TEST_F(HalClientEndpointsTest, WithoutAConnectionEveryOperationFailsWithNotConnected) {
  // Makes the client without publishing the hub or calling connect(), so there is no HAL behind
  // any of the calls below.
  client_ = MakeClient();
  EXPECT_TRUE(IsNotConnected(client_->connectEndpoint(Endpoint(5))));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_ERROR, kChreTag, "Failed to connect endpoint id 5 of TestClient"));
  EXPECT_FALSE(client_->isEndpointConnected(5));

  // An id missing from the table does not return early: the warning comes first, then the attempt
  // fails and logs its own error.
  EXPECT_TRUE(IsNotConnected(client_->disconnectEndpoint(5)));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_WARN, kChreTag, "Endpoint id 5 of TestClient is already disconnected"));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kChreTag,
                        "Failed to disconnect the endpoint id 5 of TestClient"));

  EXPECT_TRUE(IsNotConnected(client_->sendMessage(Message(5))));
  EXPECT_TRUE(IsNotConnected(client_->queryNanoapps()));
  // Shows that the guard returns before it runs the function, which the status alone would not
  // prove.
  bool called = false;
  EXPECT_TRUE(IsNotConnected(client_->callIfConnected([&](const auto&) {
    called = true;
    return ndk::ScopedAStatus::ok();
  })));
  EXPECT_FALSE(called);
}

TEST_F(HalClientEndpointsTest, RefusedRegistrationIsLoggedAndNotRemembered) {
  Connect();
  hub_->SetRefuseEndpoint(5, true);
  EXPECT_FALSE(client_->connectEndpoint(Endpoint(5)).isOk());
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_ERROR, kChreTag, "Failed to connect endpoint id 5 of TestClient"));
  EXPECT_FALSE(client_->isEndpointConnected(5));
  // The hub records refused calls too, so 1 means that the request reached it and was turned down
  // there, not by the client.
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 1u);
}

TEST_F(HalClientEndpointsTest, DisconnectingAnUnknownEndpointStillCallsTheHal) {
  Connect();
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(3)).isOk());

  EXPECT_TRUE(client_->disconnectEndpoint(9).isOk());
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_WARN, kChreTag, "Endpoint id 9 of TestClient is already disconnected"));
  EXPECT_TRUE(client_->isEndpointConnected(3));

  EXPECT_TRUE(client_->disconnectEndpoint(3).isOk());
  // The search text contains the id, so the warning about endpoint 9 does not match. Disconnecting
  // a known endpoint logs nothing.
  EXPECT_EQ(logs_.CountContaining("Endpoint id 3 of TestClient"), 0u);
  EXPECT_FALSE(client_->isEndpointConnected(3));
  const auto calls = hub_->CallsOf(Method::kOnHostEndpointDisconnected);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].hostEndpointId, 9);
  EXPECT_EQ(calls[1].hostEndpointId, 3);
}

TEST_F(HalClientEndpointsTest, FailedDisconnectionLeavesTheTableUnchanged) {
  Connect();
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(3, "com.example.three")).isOk());
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(4)).isOk());
  // The HAL dies for good: the reconnection finds no service.
  binder_standin::UndeclareService(sim::FakeContextHub::InstanceName());
  ASSERT_TRUE(hub_->Kill());
  // The client learns of the death through its death notification, so the connection state is
  // checked only after that has been handled.
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  ASSERT_FALSE(client_->isHalConnected());
  // Drops the lines logged about the death, because the next check compares the complete list of
  // messages.
  logs_.Clear();

  EXPECT_TRUE(IsNotConnected(client_->disconnectEndpoint(3)));
  // The exact list also rules out the "already disconnected" warning: endpoint 3 is still in the
  // table when the call fails.
  EXPECT_EQ(logs_.Messages(kChreTag),
            std::vector<std::string>{"Failed to disconnect the endpoint id 3 of TestClient"});
  EXPECT_TRUE(client_->isEndpointConnected(3));
  EXPECT_TRUE(client_->isEndpointConnected(4));

  // Once the HAL is back, the replay still holds both, unchanged.
  hub_->Publish();
  ASSERT_TRUE(client_->connect());
  HalClient::tryReconnectEndpoints(client_.get());
  const auto calls = hub_->CallsOf(Method::kOnHostEndpointConnected);
  // Two first registrations plus two replayed ones. A total of 4 also shows that connect() did not
  // replay the table by itself.
  ASSERT_EQ(calls.size(), 4u);
  std::vector<HalClient::HostEndpointInfo> replayed = {calls[2].endpointInfo,
                                                       calls[3].endpointInfo};
  // Replay order is not part of the check, so the pair is put in id order before comparing.
  if (replayed[0].hostEndpointId != 3) std::swap(replayed[0], replayed[1]);
  EXPECT_EQ(replayed[0], Endpoint(3, "com.example.three"));
  EXPECT_EQ(replayed[1], Endpoint(4));
}

TEST_F(HalClientEndpointsTest, ReplayForgetsOnlyTheEndpointsThatTheHalRefuses) {
  Connect();
  for (char16_t id : {1, 2, 3}) ASSERT_TRUE(client_->connectEndpoint(Endpoint(id)).isOk());
  // Set only after endpoint 2 was accepted, so that the refusal hits the replay of a stored entry.
  hub_->SetRefuseEndpoint(2, true);
  logs_.Clear();

  HalClient::tryReconnectEndpoints(client_.get());
  EXPECT_TRUE(client_->isEndpointConnected(1));
  EXPECT_FALSE(client_->isEndpointConnected(2));
  EXPECT_TRUE(client_->isEndpointConnected(3));
  // Three registrations plus three replays: the refusal of endpoint 2 does not stop the loop over
  // the table.
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 6u) << "every entry was tried";
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag,
                        "CHRE has restarted. Reconnecting endpoints of TestClient"));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_INFO, kChreTag, "Reconnected endpoint 1 of TestClient to CHRE HAL"));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_INFO, kChreTag, "Reconnected endpoint 3 of TestClient to CHRE HAL"));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kChreTag,
                        "Failed to set up the connected state for endpoint 2 of TestClient after "
                        "HAL restarts."));

  // The next replay no longer knows endpoint 2.
  hub_->SetRefuseEndpoint(2, false);
  HalClient::tryReconnectEndpoints(client_.get());
  // The hub would accept endpoint 2 again, so only its absence from the table keeps it out: 6 + 2
  // = 8, where a kept entry would give 9.
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 8u);
}

TEST_F(HalClientEndpointsTest, ReplayOfAnEmptyTableOnlyWarns) {
  Connect();
  logs_.Clear();
  HalClient::tryReconnectEndpoints(client_.get());
  EXPECT_EQ(logs_.Messages(kChreTag),
            std::vector<std::string>{"CHRE has restarted. Reconnecting endpoints of TestClient"});
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 0u);
}

TEST_F(HalClientEndpointsTest, SendMessageWarnsForAnUnknownEndpointAndStillSends) {
  Connect(/*contextHubId=*/3);
  const HalClient::ContextHubMessage message = Message(7, 2);
  // Despite the wording of the warning, the message goes out now and the call succeeds.
  EXPECT_TRUE(client_->sendMessage(message).isOk());
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag,
                        "Endpoint id 7 of TestClient is unknown or disconnected. Message sending "
                        "will be skipped in the future"));
  auto sent = hub_->CallsOf(Method::kSendMessageToHub);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].contextHubId, 3);
  EXPECT_EQ(sent[0].message, message);

  ASSERT_TRUE(client_->connectEndpoint(Endpoint(7)).isOk());
  logs_.Clear();
  EXPECT_TRUE(client_->sendMessage(message).isOk());
  hub_->SetRefuseSendMessage(true);
  EXPECT_FALSE(client_->sendMessage(message).isOk());
  EXPECT_TRUE(logs_.Messages(kChreTag).empty()) << "a known endpoint and a failure log nothing";
  // One send from the unknown endpoint, one from the known one and one refused by the hub, which
  // is counted as well.
  EXPECT_EQ(hub_->Count(Method::kSendMessageToHub), 3u);
}

TEST_F(HalClientEndpointsTest, NanoappQueryUsesTheClientsHubAndTheAnswerReachesTheUser) {
  NanoappInfo app;
  app.nanoappId = 0x5A656E747200101B;
  app.enabled = true;
  // Set before the query, since this list is what the hub answers with.
  hub_->SetNanoapps({app});
  Connect(/*contextHubId=*/3);
  EXPECT_TRUE(client_->queryNanoapps().isOk());
  const auto queries = hub_->CallsOf(Method::kQueryNanoapps);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].contextHubId, 3);
  EXPECT_EQ(hub_->CallsOf(Method::kRegisterCallback)[0].contextHubId, 0)
      << "the callback is registered for hub 0";
  // The answer arrives through the user callback, not in the query's status, so it has to be
  // waited for.
  ASSERT_TRUE(user_->WaitForCount("handleNanoappInfo", 1));
  EXPECT_EQ(user_->EventsOf("handleNanoappInfo")[0].nanoapps, std::vector<NanoappInfo>{app});
}

TEST_F(HalClientEndpointsTest, ASimulatedNanoappAnswersThroughTheMessageHook) {
  Connect();
  hub_->SetMessageHook([this](const HalClient::ContextHubMessage& request) {
    HalClient::ContextHubMessage reply = request;
    // Changes only the type, so a request of Message(1, 1) must come back equal to Message(1, 2),
    // with nanoapp id, endpoint and body intact.
    reply.messageType = request.messageType + 1;
    hub_->DeliverMessage(reply);
  });
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1)).isOk());
  EXPECT_TRUE(client_->sendMessage(Message(1, 1)).isOk());
  ASSERT_TRUE(user_->WaitForCount("handleContextHubMessage", 1));
  EXPECT_EQ(user_->EventsOf("handleContextHubMessage")[0].message, Message(1, 2));
}

TEST_F(HalClientEndpointsTest, CallIfConnectedHoldsNoLockDuringTheCall) {
  Connect();
  // connect() takes the hub lock exclusively: it would never return if the
  // guard still held it shared.
  std::future<bool> called = std::async(std::launch::async, [this] {
    return client_
        ->callIfConnected([this](const std::shared_ptr<HalClient::IContextHub>& hub) {
          EXPECT_TRUE(client_->connect());
          // Changes the endpoint table from inside the guarded call, so this would also hang if
          // the guard kept that table locked.
          EXPECT_TRUE(client_->connectEndpoint(Endpoint(4)).isOk());
          return hub->queryNanoapps(0);
        })
        .isOk();
  });
  ASSERT_EQ(called.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(called.get());
  EXPECT_TRUE(client_->isEndpointConnected(4));
}

}  // namespace
}  // namespace test
}  // namespace kova
