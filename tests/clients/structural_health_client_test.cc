// StructuralHealthClient on the HAL path: ENABLE and the poller's flushes,
// the poller's replacement on every successful reconnection (a context hub
// restart) and its survival of a failed one, messages from the nanoapp, and
// poller threads that cannot be started (through the fault-injection layer).
//
// Time is a FakeClock given to the client's test constructor: the flush
// period stays at its production 12 hours and the test lets periods pass
// (PassPeriods). The fake hub's
// message hook tells on which thread each message was sent, which shows
// which poller flushed.
#include "clients/structural_health_client.h"

#include <aidl/android/hardware/contexthub/AsyncEventType.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "sim/faults/faults.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hal_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using aidl::android::hardware::contexthub::AsyncEventType;
using kova::test::FakeClock;
using kova::test::HalDevice;
using kova::test::HalOutage;
using kova::test::kKovaTag;
using kova::test::LogCapture;
using kova::test::ThreadsNamed;
using kova::test::WaitForThreadsNamed;

constexpr uint64_t kNanoappId = 0x5A656E7472001059;
constexpr char16_t kEndpoint = 4;
constexpr int kEnable = 1;
constexpr int kFlush = 3;
constexpr char kConnectedLine[] = "SH: Nanoapp connected, enabling Vibration PSD aggregation.";
constexpr char kFlushingLine[] = "SH: Flushing vibration PSD aggregation.";
constexpr char kFlushFailedLine[] = "SH: Failed to send flush message to flush vibration PSD .";
constexpr char kPollerThread[] = "kova_poller";

class TestStructuralHealthClient : public StructuralHealthClient {
 public:
  TestStructuralHealthClient(const ConstructionKey& key, kova::Clock* clock)
      : StructuralHealthClient(key, clock) {}
};

// One accepted message to the nanoapp and the thread that sent it.
struct Sent {
  int type;
  pid_t tid;
};

// Records every accepted message to the nanoapp, from the fake hub's hook.
class SentLog {
 public:
  void Add(const Sent& sent) EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    sent_.push_back(sent);
    changed_.SignalAll();
  }
  std::vector<Sent> All() EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    return sent_;
  }
  size_t Size() EXCLUDES(mu_) { return All().size(); }
  // Waits until at least `count` messages were recorded.
  bool WaitFor(size_t count) EXCLUDES(mu_) {
    const auto deadline = std::chrono::steady_clock::now() + HalDevice::kWait;
    port::MutexLock lock(&mu_);
    return changed_.WaitUntil(&mu_, deadline,
                              [&]() REQUIRES(mu_) { return sent_.size() >= count; });
  }

 private:
  port::Mutex mu_;
  port::CondVar changed_;
  std::vector<Sent> sent_ GUARDED_BY(mu_);
};

std::vector<int> Types(const std::vector<Sent>& sent) {
  std::vector<int> types;
  for (const Sent& s : sent) types.push_back(s.type);
  return types;
}

// The types of the messages from index `from` on.
std::vector<int> TypesFrom(const std::vector<Sent>& sent, size_t from) {
  std::vector<int> types;
  for (size_t i = from; i < sent.size(); ++i) types.push_back(sent[i].type);
  return types;
}

// The threads that sent messages from index `from` on.
std::set<pid_t> Senders(const std::vector<Sent>& sent, size_t from) {
  std::set<pid_t> tids;
  for (size_t i = from; i < sent.size(); ++i) tids.insert(sent[i].tid);
  return tids;
}

class StructuralHealthClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.hub().SetMessageHook([this](const HalDevice::ContextHubMessage& message) {
      if (static_cast<uint64_t>(message.nanoappId) != kNanoappId) return;
      EXPECT_EQ(message.hostEndPoint, kEndpoint);
      EXPECT_TRUE(message.messageBody.empty());
      sent_.Add({message.messageType, static_cast<pid_t>(syscall(SYS_gettid))});
    });
  }

  void TearDown() override {
    kova::faults::DisarmAll();
    device_.hub().JoinDeliveries();  // no delivery thread outlives the test
    client_.clear();
    device_.Restore();
  }

  // Creates and connects the client; returns once ENABLE and the first flush
  // were sent.
  void Connect() {
    const size_t from = sent_.Size();
    client_ = NanoappClient::Make<TestStructuralHealthClient>(&clock_);
    ASSERT_TRUE(client_->ConnectToNanoapp());
    ASSERT_TRUE(sent_.WaitFor(from + 2));
    // The nanoapp list's delivery ends once onNanoappConnected has stored the
    // poller.
    device_.hub().JoinDeliveries();
    const std::vector<Sent> sent = sent_.All();
    EXPECT_EQ(sent[from].type, kEnable);
    EXPECT_EQ(sent[from + 1].type, kFlush);
    EXPECT_NE(sent[from + 1].tid, sent[from].tid) << "the flush comes from the poller's thread";
  }

  // Lets `count` periods pass for the one poller that runs, once it waits:
  // that many more flushes. REQUIRES: its last flush was seen sent (so its
  // earlier wait has ended).
  void PassPeriods(size_t count) {
    ASSERT_TRUE(clock_.WaitForWaiting(1));
    clock_.SkipWaits(count - 1);
    clock_.Advance(DailyPoller::kPeriod);
  }

  // A context hub restart: onNanoappConnected runs again. Returns once the
  // callback has returned.
  void RestartHub() {
    const auto done = device_.hub().DeliverAsyncEvent(AsyncEventType::RESTARTED);
    ASSERT_EQ(done.wait_for(HalDevice::kWait), std::future_status::ready);
  }

  HalDevice& device_ = HalDevice::Get({kNanoappId});
  LogCapture log_;
  SentLog sent_;
  FakeClock clock_;  // outlives the client
  android::sp<TestStructuralHealthClient> client_;
};

TEST_F(StructuralHealthClientTest, EnableIsFollowedByAFlushAtOnceThenOnePerPeriod) {
  Connect();
  PassPeriods(3);
  ASSERT_TRUE(sent_.WaitFor(5));
  client_.clear();  // the poller stops with the client
  const std::vector<Sent> sent = sent_.All();
  const std::vector<int> types = Types(sent);
  EXPECT_EQ(types[0], kEnable);
  EXPECT_EQ(std::vector<int>(types.begin() + 1, types.end()),
            std::vector<int>(types.size() - 1, kFlush));
  EXPECT_EQ(Senders(sent, 1).size(), 1u) << "one poller thread";
  EXPECT_EQ(log_.Count(ANDROID_LOG_INFO, kKovaTag, kConnectedLine), 1u);
  EXPECT_EQ(log_.Count(ANDROID_LOG_INFO, kKovaTag, kFlushingLine), types.size() - 1);
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, kFlushFailedLine), 0u) << "every flush went";
  EXPECT_EQ(sent_.Size(), sent.size()) << "nothing after the client was destroyed";
  EXPECT_EQ(types.size(), 5u) << "one flush per period";
  EXPECT_EQ(clock_.Waits().at(0), DailyPoller::kPeriod);
}

// While the HAL is away each flush fails at once, so the poller's stop, and
// with it the client's destruction, never waits for the HAL to come back.
TEST_F(StructuralHealthClientTest, DuringAHalOutageFlushesFailAtOnceAndTheDestructionEnds) {
  Connect();
  // Before the HAL's return, so that it comes back first should a wait fail.
  std::future<void> destroyed;
  const HalOutage outage(device_);
  ASSERT_TRUE(outage.started());
  PassPeriods(2);
  ASSERT_TRUE(log_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, kFlushFailedLine, 2));
  EXPECT_GE(log_.Count(ANDROID_LOG_WARN, "CHRE",
                       "Tried sending a message, but don't have a valid socket handle"),
            2u);
  destroyed = std::async(std::launch::async, [this] { client_.clear(); });
  EXPECT_EQ(destroyed.wait_for(HalDevice::kWait), std::future_status::ready)
      << "the destruction waited for the HAL";
}

TEST_F(StructuralHealthClientTest, EachSuccessfulConnectionFlushesOnceAtOnce) {
  Connect();
  RestartHub();
  ASSERT_TRUE(sent_.WaitFor(4));
  client_.clear();
  const std::vector<Sent> sent = sent_.All();
  EXPECT_EQ(Types(sent), (std::vector<int>{kEnable, kFlush, kEnable, kFlush}));
  EXPECT_NE(sent[3].tid, sent[1].tid) << "a new poller";
  EXPECT_EQ(log_.Count(ANDROID_LOG_INFO, kKovaTag, kConnectedLine), 2u);
  EXPECT_EQ(log_.Count(ANDROID_LOG_INFO, kKovaTag, kFlushingLine), 2u);
}

TEST_F(StructuralHealthClientTest, AReconnectionLeavesOnlyTheNewPollerRunning) {
  Connect();
  const pid_t first_poller = sent_.All()[1].tid;
  RestartHub();  // returns after the old poller was joined
  const size_t after_restart = sent_.Size();
  ASSERT_TRUE(sent_.WaitFor(4));  // the new poller's first flush
  PassPeriods(5);
  ASSERT_TRUE(sent_.WaitFor(after_restart + 5));
  const std::vector<Sent> sent = sent_.All();
  const std::set<pid_t> senders = Senders(sent, after_restart);
  EXPECT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders.count(first_poller), 0u);
  EXPECT_EQ(Types(std::vector<Sent>(sent.begin() + static_cast<std::ptrdiff_t>(after_restart),
                                    sent.end())),
            std::vector<int>(sent.size() - after_restart, kFlush));
}

TEST_F(StructuralHealthClientTest, AFailedEnableKeepsTheOldPoller) {
  Connect();
  const pid_t poller = sent_.All()[1].tid;
  device_.hub().SetRefuseSendMessage(true);
  RestartHub();
  EXPECT_EQ(
      log_.Count(ANDROID_LOG_ERROR, kKovaTag, "SH: Failed to send enable message to nanoapp."), 1u);
  // The old poller goes on flushing; its refused flushes are logged.
  PassPeriods(1);
  EXPECT_TRUE(log_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, kFlushFailedLine));
  device_.hub().SetRefuseSendMessage(false);
  const size_t resumed = sent_.Size();
  PassPeriods(3);
  ASSERT_TRUE(sent_.WaitFor(resumed + 3));
  const std::vector<Sent> sent = sent_.All();
  EXPECT_EQ(Senders(sent, resumed), std::set<pid_t>{poller});
  EXPECT_EQ(Types(sent)[resumed], kFlush);
  EXPECT_EQ(log_.Count(ANDROID_LOG_INFO, kKovaTag, kConnectedLine), 2u);
}

TEST_F(StructuralHealthClientTest, EveryMessageFromTheNanoappIsLoggedOnceAndDropped) {
  Connect();
  struct Case {
    uint32_t type;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {{0, {}}, {1, {1}}, {3, std::vector<uint8_t>(64, 0xFF)}, {0xFFFFFFFFu, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    log_.Clear();
    ASSERT_TRUE(device_.FromNanoapp(kNanoappId, c.type, c.payload));
    EXPECT_EQ(
        log_.Count(ANDROID_LOG_ERROR, kKovaTag, "SH: Do not expect any message from nanoapp."), 1u);
    EXPECT_EQ(log_.Messages(kKovaTag).size(), 1u);
  }
  EXPECT_EQ(sent_.Size(), 2u) << "nothing sent in answer";
}

// Poller threads that cannot be started: pthread_create fails on the binder
// thread that reports the connection (the fault's thread filter leaves the
// fake hub's own thread starts alone), at the first connection or at a
// context hub restart. onNanoappConnected logs the failure and returns; an
// old poller keeps flushing on its thread, as when ENABLE was not sent; no
// thread is left behind. Once the fault clears, the next restart starts a
// poller that flushes at once.
TEST_F(StructuralHealthClientTest, PollerThatCannotStartIsLoggedAndTheNextConnectionRetries) {
  ASSERT_TRUE(kova::faults::Interposing());
  struct Case {
    const char* name;
    int error;
    int failures;    // consecutive connections whose poller cannot start
    bool oldPoller;  // connected with a poller before the fault
  };
  const Case cases[] = {
      {"first connection", EAGAIN, 1, false},
      {"first connection and a restart", EAGAIN, 2, false},
      {"restart keeps the old poller", EAGAIN, 1, true},
      {"repeated restarts keep the old poller", EAGAIN, 3, true},
      {"other error", EPERM, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    ASSERT_EQ(ThreadsNamed(kPollerThread), 0);
    size_t from = sent_.Size();
    pid_t old_poller = 0;
    if (c.oldPoller) {
      Connect();
      old_poller = sent_.All()[from + 1].tid;
      from = sent_.Size();
    }

    {
      kova::faults::Fault fault;
      fault.error = c.error;
      fault.times = kova::faults::Fault::kForever;
      fault.threadNamePrefixes = {"binder:pool"};
      const kova::faults::ScopedFault failing(kova::faults::Call::kPthreadCreate, fault);
      for (int i = 0; i < c.failures; ++i) {
        if (i == 0 && !c.oldPoller) {
          client_ = NanoappClient::Make<TestStructuralHealthClient>(&clock_);
          ASSERT_TRUE(client_->ConnectToNanoapp());
          ASSERT_TRUE(log_.WaitForLine(ANDROID_LOG_INFO, kKovaTag, kConnectedLine));
          // The handler returned: no exception ended the binder thread.
          device_.hub().JoinDeliveries();
        } else {
          RestartHub();
        }
      }
      EXPECT_EQ(kova::faults::Injected(kova::faults::Call::kPthreadCreate),
                static_cast<uint64_t>(c.failures));
    }
    const std::string line =
        "SH: Failed to start the flush poller thread: " + std::generic_category().message(c.error);
    EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, line), static_cast<size_t>(c.failures));
    EXPECT_EQ(ThreadsNamed(kPollerThread), c.oldPoller ? 1 : 0);
    if (c.oldPoller) {
      // The old poller goes on flushing.
      const size_t after = sent_.Size();
      PassPeriods(2);
      ASSERT_TRUE(sent_.WaitFor(after + 2));
      EXPECT_EQ(Senders(sent_.All(), after), std::set<pid_t>{old_poller});
    }
    const std::vector<int> during = TypesFrom(sent_.All(), from);
    EXPECT_EQ(std::count(during.begin(), during.end(), kEnable), c.failures)
        << "each connection enabled";
    if (!c.oldPoller) {
      EXPECT_EQ(during, std::vector<int>(c.failures, kEnable)) << "no flush";
    }

    // The fault cleared: the next connection enables and starts a poller
    // that flushes. Once the restart has returned, the old poller has been
    // joined and only the new one flushes.
    const size_t before_restart = sent_.Size();
    RestartHub();
    const size_t restarted = sent_.Size();
    ASSERT_TRUE(sent_.WaitFor(before_restart + 2));  // ENABLE and the first flush
    PassPeriods(2);
    ASSERT_TRUE(sent_.WaitFor(restarted + 2));
    const std::vector<Sent> sent = sent_.All();
    const std::vector<int> restart = TypesFrom(sent, before_restart);
    EXPECT_EQ(std::count(restart.begin(), restart.end(), kEnable), 1);
    const std::set<pid_t> senders = Senders(sent, restarted);
    EXPECT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders.count(old_poller), 0u) << "flushed by a new poller";
    const std::vector<int> since = TypesFrom(sent, restarted);
    EXPECT_EQ(since, std::vector<int>(since.size(), kFlush));
    EXPECT_TRUE(WaitForThreadsNamed(kPollerThread, 1));
    client_.clear();
    EXPECT_TRUE(WaitForThreadsNamed(kPollerThread, 0));
  }
}

}  // namespace
