// HalClient creation, connection, its result codes, HAL death and recovery,
// and callback forwarding.
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/chre/hal_client_test_support.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::AsyncEventType;
using aidl::android::hardware::contexthub::IContextHub;
using aidl::android::hardware::contexthub::MessageDeliveryStatus;
using aidl::android::hardware::contexthub::NanoappInfo;
using aidl::android::hardware::contexthub::NanSessionRequest;
using android::chre::HalClient;
using android::chre::HalErrorCode;
using sim::FakeContextHub;

constexpr char kWatchdogThread[] = "chre_watchdog";

// Both halves are needed: the service-specific number has meaning only when the exception code is
// EX_SERVICE_SPECIFIC, so a transport failure or another exception must not pass as "not
// connected".
bool IsNotConnected(const ndk::ScopedAStatus& status) {
  return status.getExceptionCode() == EX_SERVICE_SPECIFIC &&
         status.getServiceSpecificError() == static_cast<int32_t>(HalErrorCode::NotConnected);
}

using HalClientConnectionTest = HalClientTest;

// Both ways of creating a client refuse an empty callback, each with one
// error line that names it.
TEST_F(HalClientConnectionTest, CreateRefusesAnEmptyCallbackAndStartsNothing) {
  struct Case {
    // Expected at the very start of the stderr line, followed by a colon.
    const char* operation;
    std::function<std::unique_ptr<HalClient>()> create;
  };
  const Case cases[] = {
      {"create", [] { return HalClient::create(nullptr, 0); }},
      // The seam with another clock refuses it the same way.
      {"createWithClock", [this] { return HalClientTestPeer::Make(nullptr, 0, &clock_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Drops the previous case's lines, so that the total of one line checked below belongs to this
    // case alone.
    logs_.Clear();
    const int poolStarts = binder_standin::ThreadPoolStartCount();
    ::testing::internal::CaptureStderr();
    // Comparing inside the capture reduces the result to a bool; a client created by mistake would
    // be destroyed at the end of this statement, before the captured text is read.
    const bool refused = c.create() == nullptr;
    const std::string stream = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused);
    EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, "Callback function must not be null"), 1u);
    EXPECT_EQ(logs_.Lines().size(), 1u);
    // rfind with position 0 can match only at the start of the string. The colon keeps the two
    // cases apart: "createWithClock:" does not begin with "create:".
    EXPECT_EQ(stream.rfind(std::string(c.operation) + ":", 0), 0u)
        << "the stream line names the operation: " << stream;
    EXPECT_NE(stream.find(": Callback function must not be null\n"), std::string::npos) << stream;
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '\n'), 1) << stream;
    EXPECT_EQ(binder_standin::ThreadPoolStartCount(), poolStarts);
  }
}

TEST_F(HalClientConnectionTest, CreateAsksTheNameAndConnectRegistersTheWrapper) {
  hub_->Publish();
  // The counter may already be above zero, so the check below compares with this baseline: a
  // successful creation adds exactly one start, while the refused ones above add none.
  const int poolStarts = binder_standin::ThreadPoolStartCount();
  std::unique_ptr<HalClient> client = HalClient::create(user_, 0);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(binder_standin::ThreadPoolStartCount(), poolStarts + 1);
  EXPECT_EQ(user_->Count("getName"), 1u);
  EXPECT_TRUE(hub_->Calls().empty()) << "construction does not connect";
  EXPECT_FALSE(client->isHalConnected());
  EXPECT_EQ(ThreadsNamed(kWatchdogThread), 0);

  ASSERT_TRUE(client->connect());
  EXPECT_TRUE(client->isHalConnected());
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kChreTag,
                        "TestClient is successfully (re)connected to CHRE HAL"));
  // The version is asked once per connection; the result-code cases below show that the answer
  // decides whether the connection is kept.
  EXPECT_EQ(hub_->Count(Method::kGetInterfaceVersion), 1u);
  const auto registrations = hub_->CallsOf(Method::kRegisterCallback);
  // Stops the test before registrations[0] is read if nothing was registered.
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].contextHubId, 0);
  ASSERT_NE(registrations[0].callback, nullptr);
  EXPECT_NE(registrations[0].callback->asBinder(), user_->asBinder())
      << "the HAL gets the watchdog wrapper";
  EXPECT_EQ(ThreadsNamed(kWatchdogThread), 1);

  // The thread count is read straight after the reset, without polling, so the check holds only if
  // the watchdog has ended by the time the destructor returns.
  client.reset();
  EXPECT_EQ(ThreadsNamed(kWatchdogThread), 0) << "the destructor joins the watchdog";
}

// One way for initConnection() to end: how the hub is prepared, the code that must come back, and
// the error line that must go with it.
struct ConnectionCase {
  const char* name;
  // Runs before the client is made, and decides whether and how the service is published.
  std::function<void(const std::shared_ptr<FakeContextHub>&)> arrange;
  HalErrorCode code;
  // A given line must appear exactly once. An empty one forbids every error-priority line, which
  // also holds for the "Undeclared" case although that case fails.
  std::string errorLine;  // empty: no error line
};

// Names the case in the test list and in failure reports.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class HalClientResultCodeTest : public HalClientTest,
                                public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(HalClientResultCodeTest, InitConnectionReportsItsResult) {
  const ConnectionCase& test = GetParam();
  test.arrange(hub_);
  client_ = MakeClient();
  EXPECT_EQ(client_->initConnection(), test.code);

  const bool success = test.code == HalErrorCode::Success;
  // Success is the one code that may leave the client connected, so the remaining checks follow
  // from this single flag.
  EXPECT_EQ(client_->isHalConnected(), success);
  if (test.errorLine.empty()) {
    for (const LogLine& line : logs_.Lines())
      EXPECT_NE(line.priority, ANDROID_LOG_ERROR) << line.message;
  } else {
    EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, test.errorLine), 1u);
  }
  // A failure leaves no hub behind: operations are refused with -101.
  const ndk::ScopedAStatus query = client_->queryNanoapps();
  EXPECT_EQ(query.isOk(), success);
  EXPECT_EQ(IsNotConnected(query), !success);
  if (!success) {
    // The arrangement still holds, so a second attempt through the bool interface must fail too.
    // It comes after the log check because another attempt may log the error line again, which
    // would upset the count of one.
    EXPECT_FALSE(client_->connect());
    EXPECT_EQ(ThreadsNamed(kWatchdogThread), 0) << "no watchdog without a connection";
  }
}

// Registers the fake hub under the instance name the client looks up, but with a foreign interface
// descriptor. The lookup therefore finds a binder that cannot be turned into an IContextHub, which
// gives NullContextHub. Declaring the instance sets this apart from the "Undeclared" case, which
// ends in ServiceUnavailable.
void PublishUnderOtherInterface(const std::shared_ptr<FakeContextHub>& hub) {
  const std::string instance = FakeContextHub::InstanceName();
  binder_standin::DeclareService(instance);
  // SpAIBinder takes over the reference and drops it at the end of the scope; the service
  // registration has to keep the binder alive by a reference of its own.
  ndk::SpAIBinder binder(binder_standin::NewLocalBinder(hub, "android.hardware.contexthub.IOther"));
  AServiceManager_addService(binder.get(), instance.c_str());
}

// Makes the published binder answer linkToDeath with an error. The hub must be published first,
// because the status is set on the very binder that the service manager hands out.
void PublishRefusingDeathLinks(const std::shared_ptr<FakeContextHub>& hub) {
  hub->Publish();
  ndk::SpAIBinder binder(AServiceManager_checkService(FakeContextHub::InstanceName().c_str()));
  binder_standin::SetLinkToDeathStatus(binder.get(), STATUS_INVALID_OPERATION);
}

// Versions 2 and 3 sit on either side of the limit: 2 is refused with VersionTooOld, 3 is the
// lowest version accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HalClientResultCodeTest,
    ::testing::Values(
        ConnectionCase{"Undeclared", [](const auto&) {}, HalErrorCode::ServiceUnavailable, ""},
        ConnectionCase{"OtherInterface", PublishUnderOtherInterface, HalErrorCode::NullContextHub,
                       "Got null context hub from the binder connection"},
        ConnectionCase{"DeathLinkFails", PublishRefusingDeathLinks, HalErrorCode::DeathLinkFailed,
                       "Failed to link the binder death recipient"},
        ConnectionCase{
            "RegistrationRefused",
            [](const auto& hub) {
              hub->SetRefuseRegisterCallback(true);
              hub->Publish();
            },
            HalErrorCode::CallbackRegistrationFailed,
            "Unable to register callback: " + FakeContextHub::RefusalStatus().getDescription()},
        ConnectionCase{"Version2",
                       [](const auto& hub) {
                         hub->SetInterfaceVersion(2);
                         hub->Publish();
                       },
                       HalErrorCode::VersionTooOld,
                       "CHRE multiclient HAL interface version is 2. It must be >= 3"},
        ConnectionCase{"Version3",
                       [](const auto& hub) {
                         hub->SetInterfaceVersion(3);
                         hub->Publish();
                       },
                       HalErrorCode::Success, ""}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) {
      return std::string(info.param.name);
    });

// A second connect() on a live connection still returns true, but it must not register the
// callback again or start another watchdog; both counts stay at 1.
TEST_F(HalClientConnectionTest, ConnectingTwiceWarnsAndKeepsOneWatchdog) {
  Connect();
  ASSERT_TRUE(client_->connect());
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag, "TestClient is already connected to CHRE HAL"));
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 1u);
  EXPECT_EQ(ThreadsNamed(kWatchdogThread), 1);
}

TEST_F(HalClientConnectionTest, HalDeathReconnectsWithTheSameCallbackAndReplaysEndpoints) {
  Connect();
  // The two endpoints differ in more than their ID, one being given a package name, so the replay
  // check below covers the whole info and not just the number.
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1, "com.example.one")).isOk());
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(2)).isOk());

  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_WARN, kChreTag,
                                "TestClient is disconnected from CHRE HAL. Reconnecting..."));
  EXPECT_FALSE(client_->isHalConnected());
  // The clock moves between the disconnect line and the publication, so the outage lasts exactly
  // 1234 ms. Publishing first could let the reconnection finish before the clock moved, and the
  // line would then report another duration.
  clock_.Advance(std::chrono::milliseconds(1234));
  hub_->Publish();
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_INFO, kChreTag,
                                "TestClient is reconnected to CHRE HAL after 1234ms"));
  EXPECT_TRUE(client_->isHalConnected());

  const auto registrations = hub_->CallsOf(Method::kRegisterCallback);
  ASSERT_EQ(registrations.size(), 2u);
  // The HAL holds proxies; both stand for the one callback wrapper's binder.
  EXPECT_EQ(registrations[1].callback->asBinder(), registrations[0].callback->asBinder());
  const auto connected = hub_->CallsOf(Method::kOnHostEndpointConnected);
  // Two connections made by the test plus two replayed after the restart. The replayed ones are
  // therefore at indexes 2 and 3, where the loop below starts.
  ASSERT_EQ(connected.size(), 4u);
  // Keyed by endpoint ID because the order of the replay is not part of what is checked. A missing
  // ID would yield a default entry and fail the comparison.
  std::map<char16_t, HalClient::HostEndpointInfo> replayed;
  for (size_t i = 2; i < connected.size(); ++i) {
    replayed[connected[i].endpointInfo.hostEndpointId] = connected[i].endpointInfo;
  }
  EXPECT_EQ(replayed[1], Endpoint(1, "com.example.one"));
  EXPECT_EQ(replayed[2], Endpoint(2));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag,
                        "CHRE has restarted. Reconnecting endpoints of TestClient"));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_INFO, kChreTag, "Reconnected endpoint 1 of TestClient to CHRE HAL"));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_INFO, kChreTag, "Reconnected endpoint 2 of TestClient to CHRE HAL"));

  EXPECT_TRUE(client_->queryNanoapps().isOk()) << "calls go to the new binder";
  EXPECT_EQ(ThreadsNamed(kWatchdogThread), 1);
}

TEST_F(HalClientConnectionTest, FailedReconnectionIsReportedOnceAndLeavesTheClientDisconnected) {
  Connect();
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1)).isOk());
  // Set after the first connection, so that one succeeds with a sufficient version and only the
  // reconnection meets version 2 and fails as too old, reported as -105.
  hub_->SetInterfaceVersion(2);

  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_WARN, kChreTag,
                                "TestClient is disconnected from CHRE HAL. Reconnecting..."));
  clock_.Advance(std::chrono::milliseconds(50));
  hub_->Publish();
  ASSERT_TRUE(
      logs_.WaitForLine(ANDROID_LOG_ERROR, kChreTag,
                        "Failed to fully reconnect to CHRE HAL after 50ms, HalErrorCode: -105"));
  // Waits until the death notification has been handled to its end; otherwise the checks that
  // nothing more happened could run too early and pass by chance.
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  EXPECT_FALSE(client_->isHalConnected());
  EXPECT_TRUE(IsNotConnected(client_->queryNanoapps()));
  // The one registration is from the first connection: the version is refused before the callback
  // is registered again.
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 1u);
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 1u) << "no replay without a connection";
  EXPECT_EQ(logs_.CountContaining("CHRE has restarted"), 0u);
}

// Here the HAL process stays up and just reports that the hub restarted, so the endpoints are
// replayed without a new connection.
TEST_F(HalClientConnectionTest, HubRestartReplaysEndpointsBeforeTheUserSeesTheEvent) {
  Connect();
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1)).isOk());
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(2)).isOk());
  std::atomic<size_t> registrationsAtEvent{0};
  // Samples the hub's count at the moment the event reaches the user. With two endpoints it must
  // already read 2 + 2 = 4; forwarding before the replay would give 2. The variable is atomic
  // because the event may arrive on another thread.
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method == "handleContextHubAsyncEvent") {
      registrationsAtEvent = hub_->Count(Method::kOnHostEndpointConnected);
    }
  });

  auto restarted = hub_->DeliverAsyncEvent(AsyncEventType::RESTARTED);
  ASSERT_TRUE(Finished(restarted));
  EXPECT_TRUE(restarted.get());
  EXPECT_EQ(registrationsAtEvent.load(), 4u);
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kChreTag,
                        "CHRE has restarted. Reconnecting endpoints of TestClient"));

  // Any other event is only forwarded.
  auto other = hub_->DeliverAsyncEvent(AsyncEventType(2));
  ASSERT_TRUE(Finished(other));
  // Still 4: this event caused no replay, although the user received it, as the two recorded
  // events below show.
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 4u);
  const auto events = user_->EventsOf("handleContextHubAsyncEvent");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].asyncEvent, AsyncEventType::RESTARTED);
  EXPECT_EQ(events[1].asyncEvent, AsyncEventType(2));
}

TEST_F(HalClientConnectionTest, EveryCallbackReachesTheUserWithItsArguments) {
  Connect();
  // The callback that the client registered with the hub. Some callbacks below are delivered
  // through the hub and the others are called on this object directly; both routes must end at the
  // same user callback.
  const std::shared_ptr<HalClient::IContextHubCallback> wrapper = hub_->RegisteredCallback();
  ASSERT_NE(wrapper, nullptr);

  NanoappInfo app;
  app.nanoappId = 0x5A656E7472001022;
  app.nanoappVersion = 7;
  app.enabled = true;
  app.permissions = {"android.permission.ACTIVITY_RECOGNITION"};
  auto info = hub_->DeliverNanoappInfo({app});
  HalClient::ContextHubMessage message = Message(3, 4);
  auto delivered = hub_->DeliverMessage(message, {"perm.a", "perm.b"});
  // Waits with a bound before get(), so a callback that hangs fails the test instead of blocking
  // it.
  ASSERT_TRUE(Finished(info));
  ASSERT_TRUE(Finished(delivered));
  EXPECT_TRUE(info.get());
  EXPECT_TRUE(delivered.get());

  EXPECT_TRUE(wrapper->handleTransactionResult(11, true).isOk());
  NanSessionRequest nan;
  nan.enable = true;
  EXPECT_TRUE(wrapper->handleNanSessionRequest(nan).isOk());
  MessageDeliveryStatus deliveryStatus;
  deliveryStatus.messageSequenceNumber = 9;
  deliveryStatus.errorCode = 2;
  EXPECT_TRUE(wrapper->handleMessageDeliveryStatus(5, deliveryStatus).isOk());
  std::array<uint8_t, 16> uuid{};
  EXPECT_TRUE(wrapper->getUuid(&uuid).isOk());
  EXPECT_EQ(uuid, sim::RecordingHubCallback::kUuid);
  std::string name;
  // Forwarded to the user again and not answered from the name fetched at creation, which is why
  // the final getName count is 2.
  EXPECT_TRUE(wrapper->getName(&name).isOk());
  EXPECT_EQ(name, kClientName);
  // Starts at a value other than the expected 5, so the check also proves that the wrapper wrote
  // the result.
  int32_t version = 0;
  EXPECT_TRUE(wrapper->getInterfaceVersion(&version).isOk());
  EXPECT_EQ(version, 5);

  const auto apps = user_->EventsOf("handleNanoappInfo");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].nanoapps, std::vector<NanoappInfo>{app});
  const auto messages = user_->EventsOf("handleContextHubMessage");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, message);
  EXPECT_EQ(messages[0].permissions, (std::vector<std::string>{"perm.a", "perm.b"}));
  const auto results = user_->EventsOf("handleTransactionResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].transactionId, 11);
  EXPECT_TRUE(results[0].success);
  const auto nans = user_->EventsOf("handleNanSessionRequest");
  ASSERT_EQ(nans.size(), 1u);
  EXPECT_EQ(nans[0].nanSessionRequest, nan);
  const auto statuses = user_->EventsOf("handleMessageDeliveryStatus");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].hostEndpointId, 5);
  EXPECT_EQ(statuses[0].deliveryStatus, deliveryStatus);
  EXPECT_EQ(user_->Count("getUuid"), 1u);
  EXPECT_EQ(user_->Count("getName"), 2u) << "once at construction, once here";
}

TEST_F(HalClientConnectionTest, CallbacksArrivingAfterDestructionAreNotForwarded) {
  Connect();
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1)).isOk());
  // Destroys the client while the hub still has its callback registered, so the deliveries below
  // reach a wrapper that has outlived its client.
  client_.reset();

  // The HAL still holds the wrapper; nothing of the client may be touched.
  auto message = hub_->DeliverMessage(Message(1));
  auto restart = hub_->DeliverAsyncEvent(AsyncEventType::RESTARTED);
  ASSERT_TRUE(Finished(message));
  ASSERT_TRUE(Finished(restart));
  // The deliveries report true just as they do with a live client: the HAL sees no error, and the
  // events are dropped without reaching the user.
  EXPECT_TRUE(message.get());
  EXPECT_TRUE(restart.get());
  EXPECT_EQ(user_->Count("handleContextHubMessage"), 0u);
  EXPECT_EQ(user_->Count("handleContextHubAsyncEvent"), 0u);
  // The single call is the test's own connectEndpoint(). With a live client the RESTARTED event
  // would have replayed the endpoint and made it 2.
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 1u);
}

}  // namespace
}  // namespace test
}  // namespace kova
