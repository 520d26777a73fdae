// HalClient's background connection: its callback queue, direct answers once
// it has finished, and the destructor's wait for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/chre/hal_client_test_support.h"

namespace kova {
namespace test {
namespace {

using android::chre::HalClient;
using sim::FakeContextHub;

// The part shared by the "Invoking i/n" lines, whatever their numbers, so one search counts them
// all.
constexpr char kInvokingLines[] = "onInitialization callbacks for TestClient";

// What one BackgroundConnectionCallback was told, in the order of telling.
struct Answer {
  // The number the test gave the callback, not its place in the order of answers.
  int index;
  bool connected;
  std::thread::id thread;
  size_t invokingLinesBefore;  // "Invoking i/n ..." lines logged when it was told
};

// Collects answers from the background thread and the test thread alike. Get() returns a copy, so
// a test can examine it while more answers arrive.
class Answers {
 public:
  void Add(Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(answer);
    changed_.notify_all();
  }
  std::vector<Answer> Get() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }
  // Gives up after 10 seconds and returns false, so a lost callback fails the test instead of
  // hanging it.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return answers_.size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class RecordingConnectionCallback : public HalClient::BackgroundConnectionCallback {
 public:
  RecordingConnectionCallback(int index, Answers* answers, const LogCapture* logs,
                              std::function<void()> then = {})
      : index_(index), answers_(answers), logs_(logs), then_(std::move(then)) {}

  void onInitialization(bool isConnected) override {
    answers_->Add(
        {index_, isConnected, std::this_thread::get_id(), logs_->CountContaining(kInvokingLines)});
    // Runs after the answer is recorded, so an answer caused by this step comes later in the list.
    if (then_) then_();
  }

 private:
  const int index_;
  Answers* const answers_;
  const LogCapture* const logs_;
  const std::function<void()> then_;
};

// Keeps empty lines and drops text after the last newline: "a\nb\nc" gives "a" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Stream lines "function:line: message" of `function` whose message holds `text`.
size_t CountLinesOf(const std::vector<std::string>& lines, const std::string& function,
                    const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines) {
    // rfind() from position 0 tests for a prefix only. The colon keeps a function whose name
    // merely begins with `function` from matching.
    if (line.rfind(function + ":", 0) == 0 && line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// Destroys the client (ending its background connection first) when the
// test's callbacks, declared before it, are still alive.
class ClientReset {
 public:
  explicit ClientReset(std::unique_ptr<android::chre::HalClient>* client) : client_(client) {}
  ~ClientReset() {
    binder_standin::CancelServiceWaits();
    client_->reset();
  }
  ClientReset(const ClientReset&) = delete;
  ClientReset& operator=(const ClientReset&) = delete;

 private:
  std::unique_ptr<android::chre::HalClient>* const client_;
};

using HalClientBackgroundTest = HalClientTest;

TEST_F(HalClientBackgroundTest, QueuesUpTo32CallbacksInArrivalOrderAndDropsThe33rd) {
  // Declared but not running: the background connection waits for it.
  binder_standin::DeclareService(FakeContextHub::InstanceName());
  client_ = MakeClient();
  Answers answers;
  std::vector<std::unique_ptr<RecordingConnectionCallback>> callbacks;
  for (int i = 1; i <= 33; ++i) {
    callbacks.push_back(std::make_unique<RecordingConnectionCallback>(i, &answers, &logs_));
  }
  ClientReset resetClient(&client_);

  for (int i = 1; i <= 32; ++i) {
    EXPECT_TRUE(client_->connectInBackground(*callbacks[i - 1])) << i;
    // The first request starts the connection and logs no queuing line, so the lines run from #2
    // to #32, 31 in all.
    if (i > 1) {
      EXPECT_TRUE(logs_.Has(ANDROID_LOG_DEBUG, kChreTag,
                            "A background HalClient connection is already in progress for "
                            "TestClient. Queuing callback #" +
                                std::to_string(i)));
    }
  }
  EXPECT_EQ(logs_.CountContaining("Queuing callback #"), 31u);
  EXPECT_TRUE(answers.Get().empty());

  // The refused callback is still answered: at once, on this thread and with false, while the 32
  // queued ones remain untold.
  EXPECT_FALSE(client_->connectInBackground(*callbacks[32]));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kChreTag,
                        "Too many pending bg connecting requests from TestClient. Dropped"));
  std::vector<Answer> told = answers.Get();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].index, 33);
  EXPECT_FALSE(told[0].connected);
  EXPECT_EQ(told[0].thread, std::this_thread::get_id());

  ::testing::internal::CaptureStdout();
  hub_->Publish();
  // 33 answers: the dropped callback's, already recorded, plus the 32 queued ones. The result is
  // checked only after the capture has ended, so a failure does not leave stdout redirected.
  const bool allTold = answers.WaitForCount(33);
  const std::vector<std::string> streamLines = SplitLines(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(allTold);
  EXPECT_EQ(CountLinesOf(streamLines, "operator()", kInvokingLines), 32u)
      << "the stream line names the background task's operation";
  told = answers.Get();
  for (int i = 1; i <= 32; ++i) {
    // told[0] is the dropped callback, which makes told[i] the answer of callback i.
    const Answer& answer = told[i];
    EXPECT_EQ(answer.index, i) << "arrival order";
    EXPECT_TRUE(answer.connected);
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    // Each callback is told right after its own line rather than after the whole batch: callback 5
    // must have seen exactly 5 lines.
    EXPECT_EQ(answer.invokingLinesBefore, static_cast<size_t>(i)) << "after its own line";
    EXPECT_TRUE(logs_.Has(
        ANDROID_LOG_DEBUG, kChreTag,
        "Invoking " + std::to_string(i) + "/32 onInitialization callbacks for TestClient"));
  }
}

// The parameter says whether the HAL is published before the client is made.
class HalClientLateRequestTest : public HalClientTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(HalClientLateRequestTest, RequestAfterTheConnectionEndedIsAnsweredAtOnce) {
  const bool halRuns = GetParam();
  // In the other case the test neither declares nor publishes the service, so the attempt ends as
  // disconnected instead of waiting for it.
  if (halRuns) hub_->Publish();
  client_ = MakeClient();
  Answers answers;
  // A callback may ask again from inside its answer: no lock is held then.
  RecordingConnectionCallback nested(3, &answers, &logs_);
  // Declared after `nested`, which its step passes to the client from inside the first answer.
  RecordingConnectionCallback first(1, &answers, &logs_,
                                    [&] { EXPECT_TRUE(client_->connectInBackground(nested)); });
  RecordingConnectionCallback later(2, &answers, &logs_);
  ClientReset resetClient(&client_);

  ASSERT_TRUE(client_->connectInBackground(first));
  // Two answers from one request: callback 1 from the background connection, and callback 3, asked
  // for while callback 1 was being told.
  ASSERT_TRUE(answers.WaitForCount(2));
  std::vector<Answer> told = answers.Get();
  EXPECT_EQ(told[0].index, 1);
  EXPECT_EQ(told[1].index, 3);
  EXPECT_EQ(told[1].thread, told[0].thread) << "answered directly on the asking thread";

  EXPECT_TRUE(client_->connectInBackground(later));
  // Read without waiting, because a direct answer must already be there when the request returns.
  told = answers.Get();
  ASSERT_EQ(told.size(), 3u) << "answered before connectInBackground returns";
  EXPECT_EQ(told[2].index, 2);
  EXPECT_EQ(told[2].thread, std::this_thread::get_id());
  for (const Answer& answer : told) EXPECT_EQ(answer.connected, halRuns);
  const std::string line = std::string("Hal is already ") +
                           (halRuns ? "connected" : "disconnected") +
                           ". Invoking the callback directly";
  // Callbacks 3 and 2 were answered directly; callback 1 was answered by the connection itself and
  // logs no such line.
  EXPECT_EQ(logs_.Count(ANDROID_LOG_DEBUG, kChreTag, line), 2u);
  EXPECT_EQ(client_->isHalConnected(), halRuns);
}

INSTANTIATE_TEST_SUITE_P(HalState, HalClientLateRequestTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Connected" : "Disconnected";
                         });

TEST_F(HalClientBackgroundTest, DestructionWaitsForTheBackgroundConnectionAndSaysSoEachPeriod) {
  constexpr char kWaiting[] =
      "Failed to finish a background connection in time when HalClient is being destructed. "
      "Waiting...";
  binder_standin::DeclareService(FakeContextHub::InstanceName());
  std::unique_ptr<android::chre::HalClient> client = MakeClient();
  Answers answers;
  RecordingConnectionCallback callback(1, &answers, &logs_);
  ASSERT_TRUE(client->connectInBackground(callback));

  ::testing::internal::CaptureStderr();
  std::future<void> destroyed =
      std::async(std::launch::async, [client = std::move(client)]() mutable { client.reset(); });
  // Should an assertion below fail: let the connection end before `destroyed`
  // is waited for.
  struct Undeclare {
    ~Undeclare() { binder_standin::CancelServiceWaits(); }
  } undeclareOnExit;
  ASSERT_TRUE(PassDestructionPeriods(&clock_, 3));
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_ERROR, kChreTag, kWaiting, 3));
  EXPECT_TRUE(answers.Get().empty()) << "the connection still waits for the service";

  hub_->Publish();
  const bool finished = destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const std::vector<std::string> streamLines = SplitLines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(finished);
  const std::vector<Answer> told = answers.Get();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].connected);
  const size_t waits = logs_.Count(ANDROID_LOG_ERROR, kChreTag, kWaiting);
  EXPECT_EQ(waits, 3u);
  EXPECT_EQ(CountLinesOf(streamLines, "~HalClient", "Failed to finish a background connection"),
            waits);
  // The registered wrapper no longer forwards anything.
  ASSERT_TRUE(Finished(hub_->DeliverMessage(Message(1))));
  EXPECT_EQ(user_->Count("handleContextHubMessage"), 0u);
}

}  // namespace
}  // namespace test
}  // namespace kova
