// HalClient's destruction: it waits for a HAL callback that runs, copes with
// a HAL death while it runs, and bounds its wait for connection attempts that
// never end, abandoning them so that, once they wake, they touch nothing of
// the freed client (the sanitizer builds check that).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/chre/hal_client_test_support.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

using android::chre::HalClient;
using sim::FakeContextHub;

constexpr char kReconnecting[] = "TestClient is disconnected from CHRE HAL. Reconnecting...";
constexpr char kReconnected[] = "TestClient is reconnected to CHRE HAL after 0ms";
constexpr char kBackgroundWaiting[] =
    "Failed to finish a background connection in time when HalClient is being destructed. "
    "Waiting...";
constexpr char kReconnectionWaiting[] =
    "Failed to finish a HAL reconnection in time when HalClient is being destructed. Waiting...";

std::string AbandonLine(int attempts, size_t callbacks) {
  return "Failed to finish " + std::to_string(attempts) +
         " HAL connection attempts in time when HalClient is being destructed. Abandoning them "
         "and " +
         std::to_string(callbacks) + " pending callbacks";
}

size_t CountStreamLines(const std::string& stream, const std::string& prefix) {
  size_t count = 0;
  for (size_t at = stream.find(prefix); at != std::string::npos; at = stream.find(prefix, at + 1)) {
    if (at == 0 || stream[at - 1] == '\n') ++count;
  }
  return count;
}

class HalClientDestructionTest : public HalClientTest {
 protected:
  // Destroys client_ on a thread of its own.
  std::shared_future<void> DestroyInBackground() {
    return std::async(std::launch::async,
                      [client = std::move(client_)]() mutable { client.reset(); })
        .share();
  }
  // The same; `*destroyer` is that thread's kernel ID when this returns.
  std::shared_future<void> DestroyInBackground(pid_t* destroyer) {
    std::promise<pid_t> started;
    std::future<pid_t> tid = started.get_future();
    std::shared_future<void> destroyed =
        std::async(std::launch::async, [client = std::move(client_),
                                        started = std::move(started)]() mutable {
          started.set_value(ThreadId());
          client.reset();
        }).share();
    *destroyer = tid.get();
    return destroyed;
  }

  // Whether the destructor on thread `destroyer` sleeps in a condition wait
  // that is none of its periods (the clock has no waiter of a period).
  bool OutOfItsPeriodsInAConditionWait(pid_t destroyer) {
    return clock_.WaitingOf(kDestructionWaitPeriod) == 0 &&
           InConditionWait(destroyer, /*timed=*/false);
  }

  // Waits until the destroyed client no longer forwards HAL callbacks.
  bool WaitUntilDetached() {
    return WaitUntil([&] {
      const size_t before = user_->Count("handleNanoappInfo");
      return Finished(hub_->DeliverNanoappInfo({})) && user_->Count("handleNanoappInfo") == before;
    });
  }

  // Connects, then holds a message callback (which uses the client once the
  // gate opens) and starts destroying the client.
  std::shared_future<void> DestroyWhileACallbackRuns(Gate* gate, std::atomic<bool>* usedAfterGate) {
    Connect();
    EXPECT_TRUE(client_->connectEndpoint(Endpoint(1)).isOk());
    HalClient* const client = client_.get();
    user_->SetHook([=](const sim::RecordingHubCallback::Event& event) {
      if (event.method != "handleContextHubMessage") return;
      gate->Enter();
      *usedAfterGate = client->isEndpointConnected(1);
    });
    message_ = hub_->DeliverMessage(Message(1));
    EXPECT_TRUE(gate->WaitEntered(1));
    return DestroyInBackground();
  }

  std::shared_future<bool> message_;
};

TEST_F(HalClientDestructionTest, WaitsForACallbackThatRuns) {
  Gate gate;
  std::atomic<bool> usedAfterGate{false};
  std::shared_future<void> destroyed = DestroyWhileACallbackRuns(&gate, &usedAfterGate);
  ASSERT_TRUE(WaitUntilDetached());
  EXPECT_FALSE(Finished(destroyed, std::chrono::milliseconds(0)));
  EXPECT_EQ(ThreadsNamed("chre_watchdog"), 1) << "still watched while it waits";

  gate.Open();
  ASSERT_TRUE(Finished(destroyed));
  ASSERT_TRUE(Finished(message_));
  EXPECT_TRUE(message_.get());
  EXPECT_TRUE(usedAfterGate.load()) << "the callback used the live client";
  EXPECT_EQ(user_->Count("handleContextHubMessage"), 1u);
  EXPECT_EQ(ThreadsNamed("chre_watchdog"), 0);
}

TEST_F(HalClientDestructionTest, HalDeathWhileItWaitsForACallbackStartsNoReconnection) {
  Gate gate;
  std::atomic<bool> usedAfterGate{false};
  std::shared_future<void> destroyed = DestroyWhileACallbackRuns(&gate, &usedAfterGate);
  ASSERT_TRUE(WaitUntilDetached());

  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  EXPECT_EQ(logs_.CountContaining("Reconnecting"), 0u);
  hub_->Publish();
  gate.Open();
  ASSERT_TRUE(Finished(destroyed));
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 1u);
  EXPECT_TRUE(usedAfterGate.load());
}

TEST_F(HalClientDestructionTest, HalDeathWhileItWaitsForTheBackgroundConnectionReconnects) {
  hub_->Publish();
  client_ = MakeClient();
  Gate answered;
  RecordedConnectionCallback callback(&answered);
  ASSERT_TRUE(client_->connectInBackground(callback));
  ASSERT_TRUE(answered.WaitEntered(1));
  std::shared_future<void> destroyed = DestroyInBackground();
  // One period passes; the others do not, so the wait cannot end here.
  ASSERT_TRUE(PassDestructionPeriods(&clock_, 1));
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_ERROR, kChreTag, kBackgroundWaiting));

  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_WARN, kChreTag, kReconnecting));
  hub_->Publish();
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_INFO, kChreTag,
                                "TestClient is reconnected to CHRE HAL after 0ms"));
  answered.Open();
  ASSERT_TRUE(Finished(destroyed));
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 2u);
  EXPECT_EQ(logs_.CountContaining("Abandoning"), 0u);
  EXPECT_TRUE(callback.Answers()[0].connected);
}

// A reconnection that waits for the HAL holds the destructor within its
// period, and the destructor returns as soon as the reconnection ends.
TEST_F(HalClientDestructionTest, ReturnsAsSoonAsTheReconnectionThatItWaitsForEnds) {
  hub_->Publish();
  client_ = MakeClient();
  ASSERT_TRUE(client_->connect());
  ASSERT_TRUE(client_->connectEndpoint(Endpoint(1)).isOk());
  // The HAL dies and stays away: the reconnection waits for the service.
  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_WARN, kChreTag, kReconnecting));
  std::shared_future<void> destroyed = DestroyInBackground();
  // In its first period's wait for the reconnection (the clock stands).
  ASSERT_TRUE(clock_.WaitForWaitsOf(kDestructionWaitPeriod, 1));

  hub_->Publish();
  ASSERT_TRUE(Finished(destroyed)) << "the destructor was not told that the reconnection ended";
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kChreTag, kReconnected));
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 2u);
  EXPECT_EQ(hub_->Count(Method::kOnHostEndpointConnected), 2u);
  EXPECT_EQ(logs_.CountContaining("when HalClient is being destructed"), 0u);
  EXPECT_EQ(ThreadsNamed("chre_watchdog"), 0);
}

// Past its periods the destructor still waits for a background connection
// that is telling its callbacks: it uses the client to its end.
TEST_F(HalClientDestructionTest, WaitsPastItsPeriodsForCallbacksBeingTold) {
  hub_->Publish();
  client_ = MakeClient();
  Gate answered;
  RecordedConnectionCallback callback(&answered);
  std::shared_future<void> destroyed;
  // Lets the callback go before the destructor is joined.
  struct OpenOnExit {
    Gate* gate;
    ~OpenOnExit() { gate->Open(); }
  } openOnExit{&answered};
  ASSERT_TRUE(client_->connectInBackground(callback));
  ASSERT_TRUE(answered.WaitEntered(1));
  pid_t destroyer = 0;
  destroyed = DestroyInBackground(&destroyer);
  // Its periods pass; then it waits, in no period, for the late work.
  ASSERT_TRUE(PassDestructionPeriods(&clock_, HalClient::kDestructionWaitPeriods));
  ASSERT_TRUE(WaitUntil([&] { return OutOfItsPeriodsInAConditionWait(destroyer); }))
      << "the destructor did not wait for the callback";

  answered.Open();
  ASSERT_TRUE(Finished(destroyed));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, kBackgroundWaiting),
            HalClient::kDestructionWaitPeriods - 1u);
  EXPECT_EQ(logs_.CountContaining("Abandoning"), 0u);
  ASSERT_EQ(callback.Answers().size(), 1u);
  EXPECT_TRUE(callback.Answers()[0].connected);
  EXPECT_EQ(ThreadsNamed("chre_watchdog"), 0);
}

// Past its periods the destructor still waits for a late thread
// that uses the client, here a reconnection held in its last log line. A HAL
// death meanwhile finds the client closed and starts no reconnection.
// Deleting the death recipient does not wait for a notification already in
// flight: it arrives after the client is gone, finds it closed through its
// cookie (which the link keeps until it ends) and touches nothing else (the
// sanitizer builds check that).
TEST_F(HalClientDestructionTest, ANotificationInFlightAfterTheDestructionTouchesNothing) {
  Connect();
  struct Release {
    ~Release() { binder_standin::HoldDeathNotifications(false); }
  } releaseOnExit;
  binder_standin::HoldDeathNotifications(true);
  ASSERT_TRUE(hub_->Kill());
  ASSERT_EQ(binder_standin::PendingDeathNotifications(), 1);
  client_.reset();
  binder_standin::HoldDeathNotifications(false);
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kChreTag, kReconnecting), 0u);
  hub_->Publish();
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 1u) << "no reconnection";
}

TEST_F(HalClientDestructionTest, DeathAfterItClosedStartsNoReconnection) {
  hub_->Publish();
  client_ = MakeClient();
  ASSERT_TRUE(client_->connect());
  // Declared before the gate: the gate opens before the destructor is joined.
  std::shared_future<void> destroyed;
  LogGate held(logs_, MessageIs(kReconnected));
  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_WARN, kChreTag, kReconnecting));
  hub_->Publish();
  ASSERT_TRUE(held.WaitForHeld(1));
  pid_t destroyer = 0;
  destroyed = DestroyInBackground(&destroyer);
  // Past its periods: closed, and waiting for the reconnection.
  ASSERT_TRUE(PassDestructionPeriods(&clock_, HalClient::kDestructionWaitPeriods));
  ASSERT_TRUE(WaitUntil([&] { return OutOfItsPeriodsInAConditionWait(destroyer); }));

  ASSERT_TRUE(hub_->Kill());
  // The held reconnection runs on the first notification's thread.
  ASSERT_TRUE(WaitUntil([] { return binder_standin::PendingDeathNotifications() == 1; }));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kChreTag, kReconnecting), 1u)
      << "a death notification after the close reconnected";
  EXPECT_FALSE(Finished(destroyed, std::chrono::milliseconds(0)));

  held.Open();
  ASSERT_TRUE(Finished(destroyed)) << "the destructor was not told that the reconnection ended";
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kChreTag, kReconnected), 1u);
  EXPECT_EQ(logs_.CountContaining("Abandoning"), 0u);
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 2u);
  EXPECT_EQ(ThreadsNamed("chre_watchdog"), 0);
}

// A connection attempt that waits for a service that never comes back: the
// destructor gives up after its periods, and the attempt, once the service
// returns, does nothing more.
class HalClientNeverEndingAttemptTest;

struct NeverEndingCase {
  const char* name;
  // Leaves one attempt waiting for the service; returns the number of
  // callbacks that wait with it.
  std::function<size_t(HalClientNeverEndingAttemptTest*, RecordedConnectionCallback*)> arrange;
  const char* waitingLine;
};

// Names the case in the test list and in failure reports.
void PrintTo(const NeverEndingCase& c, std::ostream* os) { *os << c.name; }

constexpr int kPeriods = HalClient::kDestructionWaitPeriods;

class HalClientNeverEndingAttemptTest : public HalClientDestructionTest,
                                        public ::testing::WithParamInterface<NeverEndingCase> {
 public:
  // For the cases' arrange functions.
  std::unique_ptr<HalClient>& Client() { return client_; }
  FakeContextHub& Hub() { return *hub_; }
  LogCapture& Logs() { return logs_; }
  std::unique_ptr<HalClient> MakeWaitingClient() { return MakeClient(); }
};

TEST_P(HalClientNeverEndingAttemptTest, IsAbandonedAfterTheLastPeriod) {
  RecordedConnectionCallback callback;
  const size_t waitingCallbacks = GetParam().arrange(this, &callback);
  if (HasFatalFailure()) return;

  ::testing::internal::CaptureStderr();
  std::shared_future<void> destroyed = DestroyInBackground();
  // Should the destructor hang: let the attempt end, so that it can finish.
  struct Release {
    std::shared_ptr<FakeContextHub> hub;
    ~Release() { hub->Publish(); }
  } releaseOnExit{hub_};
  const bool passed = PassDestructionPeriods(&clock_, kPeriods);
  const bool finished = Finished(destroyed);
  const std::string stream = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(passed) << "the destructor did not wait its periods";
  ASSERT_TRUE(finished) << "the destructor's wait has no bound";

  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, GetParam().waitingLine), kPeriods - 1u);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, AbandonLine(1, waitingCallbacks)), 1u);
  EXPECT_EQ(CountStreamLines(stream, "~HalClient:"), (kPeriods - 1u) + 1u)
      << "the lines name the destructor";

  // The service returns: the abandoned attempt wakes and ends, touching
  // nothing of the freed client.
  const size_t registrations = hub_->Count(Method::kRegisterCallback);
  hub_->Publish();
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([] { return ThreadsNamed("chre_hal_connec") == 0; }));
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), registrations);
  EXPECT_EQ(logs_.CountContaining("is reconnected to CHRE HAL"), 0u);
  EXPECT_EQ(logs_.CountContaining("Failed to fully reconnect"), 0u);
  EXPECT_TRUE(callback.Answers().empty()) << "an abandoned callback is never called";
  EXPECT_EQ(ThreadsNamed("chre_watchdog"), 0);
}

size_t ArrangeBackgroundConnection(HalClientNeverEndingAttemptTest* test,
                                   RecordedConnectionCallback* callback) {
  // Declared but not running: the connection waits for it.
  binder_standin::DeclareService(FakeContextHub::InstanceName());
  test->Client() = test->MakeWaitingClient();
  EXPECT_TRUE(test->Client()->connectInBackground(*callback));
  return 1;
}

size_t ArrangeReconnection(HalClientNeverEndingAttemptTest* test, RecordedConnectionCallback*) {
  test->Hub().Publish();
  test->Client() = test->MakeWaitingClient();
  EXPECT_TRUE(test->Client()->connect());
  EXPECT_TRUE(test->Client()->connectEndpoint(Endpoint(1)).isOk());
  // The HAL dies and stays away: its reconnection waits for the service.
  EXPECT_TRUE(test->Hub().Kill());
  EXPECT_TRUE(test->Logs().WaitForLine(ANDROID_LOG_WARN, kChreTag, kReconnecting));
  return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, HalClientNeverEndingAttemptTest,
    ::testing::Values(NeverEndingCase{"BackgroundConnection", ArrangeBackgroundConnection,
                                      kBackgroundWaiting},
                      NeverEndingCase{"Reconnection", ArrangeReconnection, kReconnectionWaiting}),
    [](const ::testing::TestParamInfo<NeverEndingCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace test
}  // namespace kova
