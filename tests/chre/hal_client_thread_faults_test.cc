// HalClient's thread starts under injected failures of pthread_create: the
// background connection's thread and the watchdog's, on the first attempt and
// on later ones. Each case checks the outcome of every attempt, its error
// line, that every waiting callback is answered, that no thread is left
// behind, and that the next attempt after the fault clears succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "sim/faults/faults.h"
#include "tests/chre/hal_client_test_support.h"
#include "tests/support/errno_text.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

using faults::Call;
using faults::Fault;
using sim::FakeContextHub;

constexpr char kConnectThread[] = "chre_hal_connec";
constexpr char kWatchdogThread[] = "chre_watchdog";

// Where the failing start is made, and how the next attempt comes.
enum class Site {
  // connectInBackground on the test thread; attempts: further calls.
  kBackgroundConnection,
  // The watchdog of the background connection's first success; attempts:
  // the reconnections after HAL deaths.
  kWatchdogOnReconnection,
  // The watchdog of connect() on the test thread; attempts: connect() again.
  kWatchdogOnConnect,
};

struct ThreadFaultCase {
  const char* name;
  Site site;
  int failures;  // attempts in a row whose thread cannot start
  int error;
};

// Names the case in the test list and in failure reports.
void PrintTo(const ThreadFaultCase& c, std::ostream* os) { *os << c.name; }

class HalClientThreadFaultTest : public HalClientTest,
                                 public ::testing::WithParamInterface<ThreadFaultCase> {
 protected:
  void SetUp() override {
    HalClientTest::SetUp();
    ASSERT_TRUE(faults::Interposing());
  }
  void TearDown() override {
    faults::DisarmAll();
    HalClientTest::TearDown();
  }

  bool IsBackgroundSite() const { return GetParam().site == Site::kBackgroundConnection; }

  void Arm() {
    Fault fault;
    fault.error = GetParam().error;
    fault.times = GetParam().failures;
    if (GetParam().site == Site::kWatchdogOnReconnection) {
      fault.threadNamePrefixes = {kConnectThread, "binder:pool"};
    } else {
      fault.thread = faults::ThisThread();
    }
    faults::Arm(Call::kPthreadCreate, fault);
  }

  std::string ErrorLine() const {
    const std::string thread = IsBackgroundSite() ? "Couldn't start background connection thread"
                                                  : "Couldn't start watchdog thread";
    return thread + ": " + ErrnoText(GetParam().error) + " (" + std::to_string(GetParam().error) +
           ")\n";
  }

  // Makes attempt `attempt` (1, 2, ...) and checks what it returned or told.
  void Attempt(int attempt, bool fails);
  void AttemptBackgroundConnection(bool fails);
  void AttemptReconnection(int attempt);

  std::vector<std::unique_ptr<RecordedConnectionCallback>> callbacks_;
};

void HalClientThreadFaultTest::AttemptBackgroundConnection(bool fails) {
  callbacks_.push_back(std::make_unique<RecordedConnectionCallback>());
  RecordedConnectionCallback& callback = *callbacks_.back();
  // A lock left held by a failed start would make this call hang.
  EXPECT_EQ(client_->connectInBackground(callback), !fails);
  if (fails) {
    const auto answers = callback.Answers();
    ASSERT_EQ(answers.size(), 1u) << "answered before the call returns";
    EXPECT_FALSE(answers[0].connected);
    EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
    return;
  }
  ASSERT_TRUE(callback.WaitForAnswers(1));
  EXPECT_TRUE(callback.Answers()[0].connected);
  EXPECT_NE(callback.Answers()[0].thread, std::this_thread::get_id());
}

void HalClientThreadFaultTest::AttemptReconnection(int attempt) {
  const size_t done = static_cast<size_t>(attempt - 1);
  ASSERT_TRUE(hub_->Kill());
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_WARN, kChreTag,
                                "TestClient is disconnected from CHRE HAL. Reconnecting...", done));
  hub_->Publish();
  // The clock stands still: every reconnection takes 0 ms.
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_INFO, kChreTag,
                                "TestClient is reconnected to CHRE HAL after 0ms", done));
}

void HalClientThreadFaultTest::Attempt(int attempt, bool fails) {
  switch (GetParam().site) {
    case Site::kBackgroundConnection:
      AttemptBackgroundConnection(fails);
      break;
    case Site::kWatchdogOnReconnection:
      if (attempt == 1) {
        // The connection goes on without its watchdog.
        AttemptBackgroundConnection(/*fails=*/false);
      } else {
        AttemptReconnection(attempt);
      }
      break;
    case Site::kWatchdogOnConnect:
      EXPECT_TRUE(client_->connect()) << "the connection goes on without its watchdog";
      break;
  }
}

TEST_P(HalClientThreadFaultTest, FailedStartIsLoggedAnsweredAndRetried) {
  const ThreadFaultCase& test = GetParam();
  hub_->Publish();
  client_ = MakeClient();
  Arm();

  for (int attempt = 1; attempt <= test.failures + 1; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const bool fails = attempt <= test.failures;
    Attempt(attempt, fails);
    if (HasFatalFailure()) return;
    const size_t failed = static_cast<size_t>(fails ? attempt : test.failures);
    EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, ErrorLine()), failed);
    EXPECT_EQ(faults::Injected(Call::kPthreadCreate), failed);
    // A started background thread ends once it has answered; none is left.
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(kConnectThread) == 0; }));
    // Only a background connection that never started leaves the HAL alone.
    EXPECT_EQ(client_->isHalConnected(), !(IsBackgroundSite() && fails));
    EXPECT_EQ(ThreadsNamed(kWatchdogThread), fails ? 0 : 1);
  }
  // Recovered: the watchdog polls a running callback.
  Gate gate;
  user_->SetHook([&](const sim::RecordingHubCallback::Event& event) {
    if (event.method == "handleContextHubMessage") gate.Enter();
  });
  auto message = hub_->DeliverMessage(Message(1));
  ASSERT_TRUE(gate.WaitEntered(1));
  // The watchdog sleeps once it has polled it, or sleeps still after an
  // earlier callback; each end of its sleep is a poll of the running one.
  for (int poll = 1; poll <= 2; ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll));
    ASSERT_TRUE(WaitUntil([&] { return clock_.WaitingOf(kWatchdogPollInterval) == 1; }));
    const size_t polls = WatchdogPolls(clock_);
    clock_.Advance(kWatchdogPollInterval);
    EXPECT_TRUE(clock_.WaitForWaitsOf(kWatchdogPollInterval, polls + 1));
  }
  gate.Open();
  ASSERT_TRUE(Finished(message));

  client_.reset();
  EXPECT_EQ(ThreadsNamed(kWatchdogThread), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HalClientThreadFaultTest,
    ::testing::Values(
        ThreadFaultCase{"BackgroundConnectionFirstAttempt", Site::kBackgroundConnection, 1, EAGAIN},
        ThreadFaultCase{"BackgroundConnectionTwoAttempts", Site::kBackgroundConnection, 2, EAGAIN},
        ThreadFaultCase{"BackgroundConnectionNotPermitted", Site::kBackgroundConnection, 1, EPERM},
        ThreadFaultCase{"WatchdogFirstConnection", Site::kWatchdogOnReconnection, 1, EAGAIN},
        ThreadFaultCase{"WatchdogFirstConnectionAndReconnection", Site::kWatchdogOnReconnection, 2,
                        EAGAIN},
        ThreadFaultCase{"WatchdogDirectConnect", Site::kWatchdogOnConnect, 1, EAGAIN},
        ThreadFaultCase{"WatchdogDirectConnectTwice", Site::kWatchdogOnConnect, 2, EAGAIN}),
    [](const ::testing::TestParamInfo<ThreadFaultCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace test
}  // namespace kova
