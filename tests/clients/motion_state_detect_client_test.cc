// MotionStateDetectClient on the HAL path: counting wake-ups in a window,
// the limit and its DISABLE, new windows, re-enabling at the window's end,
// payload decoding and the atom, concurrent events, and re-enable tasks that
// cannot be started (through the fault-injection layer).
//
// Time is a FakeClock given to the client's test constructor: the test moves
// it through the 24-hour window and the re-enable waits (which it leaves
// alone where only a stop or a newer task is to end a wait), so the window
// and the waits keep their production lengths.
#include "clients/motion_state_detect_client.h"

#include <aidl/android/hardware/contexthub/AsyncEventType.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "port/mutex.h"
#include "reporting/vendor_atom_builders.h"
#include "sim/faults/faults.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hal_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using aidl::android::frameworks::stats::AnnotationId;
using aidl::android::frameworks::stats::AnnotationValue;
using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;
using kova::test::FakeClock;
using kova::test::HalDevice;
using kova::test::HalOutage;
using kova::test::kKovaTag;
using kova::test::LogCapture;
using kova::test::ThreadsNamed;
using kova::test::WaitForThreadsNamed;
using kova::test::WaitUntil;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr uint64_t kNanoappId = 0x5A656E747200101B;
constexpr char16_t kEndpoint = 3;
constexpr uint32_t kDisabled = 2;
constexpr uint32_t kEnabled = 3;
constexpr uint32_t kEvent = 4;
constexpr int kEnable = 0;
constexpr int kDisable = 1;
constexpr char kLimitLine[] = "Daily wakeup limit reached. Disabling nanoapp.";
constexpr char kNewWindowLine[] = "Timer Reinitialized for Motion State Feature";
// The name of a re-enable task's thread.
constexpr char kTaskThread[] = "kova_motion_en";

class TestMotionClient : public MotionStateDetectClient {
 public:
  TestMotionClient(const ConstructionKey& key, kova::Clock* clock)
      : MotionStateDetectClient(key, clock) {}
};

std::vector<uint8_t> EventBytes(int32_t state, int64_t detail, uint32_t wakeups) {
  std::vector<uint8_t> bytes;
  auto put = [&bytes](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(static_cast<uint32_t>(state), 4);
  put(static_cast<uint64_t>(detail), 8);
  put(wakeups, 4);
  return bytes;
}

// (state, detail, wake-ups) of a motion-state atom.
using AtomValues = std::tuple<int32_t, int64_t, int32_t>;

AtomValues ValuesOf(const VendorAtom& atom) {
  EXPECT_EQ(atom.atomId, 100248);
  EXPECT_EQ(atom.values.size(), 3u);
  if (atom.values.size() != 3) return {};
  return {atom.values[0].get<VendorAtomValue::intValue>(),
          atom.values[1].get<VendorAtomValue::longValue>(),
          atom.values[2].get<VendorAtomValue::intValue>()};
}

class MotionStateDetectClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto mark = device_.Now();
    client_ = NanoappClient::Make<TestMotionClient>(&clock_);
    ASSERT_TRUE(client_->ConnectToNanoapp());
    // The nanoapp found, the client sends ENABLE as its initialization request.
    ASSERT_TRUE(device_.WaitForSent(kNanoappId, 1, mark));
    ASSERT_EQ(SentTypes(mark), std::vector<int>{kEnable});
    // The nanoapp list's delivery ends once the initialization has finished.
    device_.hub().JoinDeliveries();
  }

  void TearDown() override {
    device_.hub().JoinDeliveries();  // no delivery thread outlives the test
    client_.clear();
    device_.Restore();
  }

  std::vector<int> SentTypes(const HalDevice::Mark& mark) const {
    std::vector<int> types;
    for (const auto& message : device_.SentTo(kNanoappId, mark)) {
      EXPECT_EQ(message.hostEndPoint, kEndpoint);
      EXPECT_TRUE(message.messageBody.empty());
      types.push_back(message.messageType);
    }
    return types;
  }

  // A context hub restart: onNanoappConnected sends ENABLE again. Returns
  // once the callback has returned.
  void RestartHub() {
    const auto restarted = device_.hub().DeliverAsyncEvent(
        aidl::android::hardware::contexthub::AsyncEventType::RESTARTED);
    ASSERT_EQ(restarted.wait_for(HalDevice::kWait), std::future_status::ready);
    ASSERT_TRUE(restarted.get());
  }

  bool Send(uint32_t type, std::vector<uint8_t> payload = {}) {
    return device_.FromNanoapp(kNanoappId, type, std::move(payload));
  }
  bool Event(int32_t state, int64_t detail, uint32_t wakeups) {
    return Send(kEvent, EventBytes(state, detail, wakeups));
  }

  // Waits until the re-enable task has begun wait number `count` (counted
  // from the test's start), and returns the length it was asked for.
  nanoseconds TaskWait(size_t count) {
    EXPECT_TRUE(clock_.WaitForWaits(count));
    const std::vector<nanoseconds> waits = clock_.Waits();
    return waits.size() >= count ? waits[count - 1] : nanoseconds(-1);
  }

  // The atoms delivered since `mark`, once `count` of them have arrived.
  std::vector<AtomValues> Atoms(const HalDevice::Mark& mark, size_t count) const {
    EXPECT_TRUE(device_.WaitForAtoms(count, mark));
    std::vector<AtomValues> values;
    for (const VendorAtom& atom : device_.AtomsSince(mark)) values.push_back(ValuesOf(atom));
    return values;
  }

  HalDevice& device_ = HalDevice::Get({kNanoappId});
  LogCapture log_;
  FakeClock clock_;  // outlives the client
  android::sp<TestMotionClient> client_;
};

TEST_F(MotionStateDetectClientTest, LimitReachedInOneWindowDisablesAndZeroCountsStillReport) {
  const auto mark = device_.Now();
  ASSERT_TRUE(Send(kEnabled));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_INFO, kKovaTag, "Motion State Metrics Feature Enabled"));
  ASSERT_TRUE(Event(5, 100, 30));
  ASSERT_TRUE(Event(6, 200, 30));
  EXPECT_TRUE(SentTypes(mark).empty()) << "60 wake-ups are under the limit";
  ASSERT_TRUE(Event(7, 300, 4));  // 64: the limit
  EXPECT_EQ(SentTypes(mark), std::vector<int>{kDisable});
  EXPECT_EQ(log_.Count(ANDROID_LOG_WARN, kKovaTag, kLimitLine), 1u);
  ASSERT_TRUE(Event(8, 400, 1));  // the nanoapp has not handled the DISABLE yet
  ASSERT_TRUE(Event(9, 500, 0));  // no wake-up: not tested against the limit

  EXPECT_EQ(
      Atoms(mark, 5),
      (std::vector<AtomValues>{{5, 100, 30}, {6, 200, 30}, {0, 300, 4}, {0, 400, 1}, {9, 500, 0}}));
  EXPECT_EQ(SentTypes(mark), (std::vector<int>{kDisable, kDisable}));
  EXPECT_EQ(log_.Count(ANDROID_LOG_WARN, kKovaTag, kLimitLine), 2u);
  EXPECT_EQ(log_.Count(ANDROID_LOG_DEBUG, kKovaTag, kNewWindowLine), 0u)
      << "type 3 started the window";
}

TEST_F(MotionStateDetectClientTest, FirstEventAndEventsAfterTheWindowStartANewWindow) {
  const auto mark = device_.Now();
  ASSERT_TRUE(Event(1, 0, 60));  // no window yet: one starts now
  EXPECT_EQ(log_.Count(ANDROID_LOG_DEBUG, kKovaTag, kNewWindowLine), 1u);

  // The window is on the boot clock: a suspend counts. Its last instant
  // still counts.
  clock_.Suspend(hours(20));
  clock_.Advance(hours(4));
  ASSERT_TRUE(Event(2, 0, 1));
  EXPECT_EQ(log_.Count(ANDROID_LOG_DEBUG, kKovaTag, kNewWindowLine), 1u);

  clock_.Suspend(nanoseconds(1));  // run out: a new window with a count of 0
  ASSERT_TRUE(Event(3, 0, 10));
  EXPECT_EQ(log_.Count(ANDROID_LOG_DEBUG, kKovaTag, kNewWindowLine), 2u);

  EXPECT_EQ(Atoms(mark, 3), (std::vector<AtomValues>{{1, 0, 60}, {2, 0, 1}, {3, 0, 10}}))
      << "71 wake-ups over two windows never reach the limit";
  EXPECT_TRUE(SentTypes(mark).empty());
  EXPECT_EQ(log_.Count(ANDROID_LOG_WARN, kKovaTag, kLimitLine), 0u);
}

TEST_F(MotionStateDetectClientTest, HugeWakeupCountsSaturateInsteadOfWrapping) {
  struct Case {
    std::vector<uint32_t> wakeups;  // the last one must find the limit reached
  };
  const Case cases[] = {
      {{60, 0xFFFFFFF0u}},  // would wrap to 44
      {{1, 0xFFFFFFFFu}},   // would wrap to 0
      {{0xFFFFFFFFu, 1}},   // at the top already; would wrap to 0
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.wakeups));
    ASSERT_TRUE(Send(kEnabled));
    const auto mark = device_.Now();
    for (uint32_t wakeups : c.wakeups) ASSERT_TRUE(Event(7, 0, wakeups));
    const std::vector<AtomValues> atoms = Atoms(mark, c.wakeups.size());
    ASSERT_EQ(atoms.size(), c.wakeups.size());
    EXPECT_EQ(atoms.back(), AtomValues(0, 0, static_cast<int32_t>(c.wakeups.back())));
    EXPECT_EQ(SentTypes(mark).back(), kDisable);
  }
}

TEST_F(MotionStateDetectClientTest, FeatureDisabledEnablesAtTheWindowEnd) {
  // Before any window (its end never set) the feature is enabled at once.
  auto mark = device_.Now();
  ASSERT_TRUE(Send(kDisabled));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_INFO, kKovaTag, "Motion State  Metrics Feature Disabled"));
  EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable});

  struct Case {
    nanoseconds intoWindow;
    bool atOnce;
    milliseconds wait;  // asked of the re-enable task
  };
  const Case cases[] = {
      {hours(10), false, hours(14)},
      {hours(24) - std::chrono::microseconds(500), true, {}},
      {hours(24) - milliseconds(1), false, milliseconds(1)},
      {hours(24) - std::chrono::microseconds(1500), false, milliseconds(1)},  // truncated
      {hours(25), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intoWindow.count());
    ASSERT_TRUE(Send(kEnabled));
    clock_.Advance(c.intoWindow);
    mark = device_.Now();
    const size_t waits = clock_.Waits().size();
    ASSERT_TRUE(Send(kDisabled));
    if (c.atOnce) {
      EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable}) << "sent before the handler returned";
      EXPECT_EQ(ThreadsNamed(kTaskThread), 0) << "no task";
      EXPECT_EQ(clock_.Waits().size(), waits);
    } else {
      ASSERT_EQ(TaskWait(waits + 1), c.wait);
      clock_.Advance(c.wait - nanoseconds(1));
      EXPECT_TRUE(SentTypes(mark).empty()) << "enabled before the window's end";
      clock_.Advance(nanoseconds(1));
      ASSERT_TRUE(device_.WaitForSent(kNanoappId, 1, mark));
      EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable});
      EXPECT_TRUE(WaitForThreadsNamed(kTaskThread, 0));
    }
  }
}

TEST_F(MotionStateDetectClientTest, SecondFeatureDisabledWhileATaskWaitsDoesNotBlock) {
  ASSERT_TRUE(Send(kEnabled));
  clock_.Advance(hours(10));
  const auto mark = device_.Now();
  ASSERT_TRUE(Send(kDisabled));
  // The handler returns although the first task waits for 14 hours yet.
  ASSERT_TRUE(Send(kDisabled));
  ASSERT_TRUE(clock_.WaitForWaits(2));
  EXPECT_EQ(clock_.Waits(), (std::vector<nanoseconds>{hours(14), hours(14)}));
  clock_.Advance(hours(14));
  ASSERT_TRUE(device_.WaitForSent(kNanoappId, 1, mark));

  client_.clear();  // the first task, superseded, may still be ending
  EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable});
}

TEST_F(MotionStateDetectClientTest, DestructionEndsAWaitingTaskWithoutEnabling) {
  ASSERT_TRUE(Send(kEnabled));
  clock_.Advance(hours(10));
  const auto mark = device_.Now();
  ASSERT_TRUE(Send(kDisabled));
  ASSERT_EQ(TaskWait(1), hours(14));

  std::future<void> destroyed = std::async(std::launch::async, [this] { client_.clear(); });
  ASSERT_EQ(destroyed.wait_for(HalDevice::kWait), std::future_status::ready);
  EXPECT_TRUE(SentTypes(mark).empty());
}

TEST_F(MotionStateDetectClientTest, EventsAreDecodedFromTheirFirstSixteenBytes) {
  const auto mark = device_.Now();
  ASSERT_TRUE(Send(kEnabled));
  std::vector<uint8_t> shorter = EventBytes(1, 1, 1);
  shorter.pop_back();
  ASSERT_TRUE(Send(kEvent, shorter));
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, "Message size is less than expected"), 1u);
  ASSERT_TRUE(Send(kEvent, {}));
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, "Message size is less than expected"), 2u);

  const int64_t detail = -0x0123456789ABCDEF;
  std::vector<uint8_t> longer = EventBytes(-2, detail, 63);
  longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(Send(kEvent, longer));
  ASSERT_TRUE(Event(3, 0, 0));

  ASSERT_TRUE(device_.WaitForAtoms(2, mark));
  const std::vector<VendorAtom> atoms = device_.AtomsSince(mark);
  ASSERT_EQ(atoms.size(), 2u) << "the short events were dropped";
  EXPECT_EQ(ValuesOf(atoms[0]), AtomValues(-2, detail, 63));
  EXPECT_EQ(atoms[0].reverseDomainName, "");
  EXPECT_EQ(atoms[0], android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom(
                          100248, "", -2, static_cast<long long>(detail), 63));
  ASSERT_TRUE(atoms[0].valuesAnnotations.has_value());
  ASSERT_EQ(atoms[0].valuesAnnotations->size(), 1u);
  const auto& annotations = (*atoms[0].valuesAnnotations)[0];
  ASSERT_TRUE(annotations.has_value());
  EXPECT_EQ(annotations->valueIndex, 0);
  ASSERT_FALSE(annotations->annotations.empty());
  EXPECT_EQ(annotations->annotations[0].annotationId, AnnotationId::EXCLUSIVE_STATE);
  EXPECT_EQ(annotations->annotations[0].value,
            AnnotationValue::make<AnnotationValue::boolValue>(true));
  EXPECT_TRUE(SentTypes(mark).empty()) << "63 wake-ups: under the limit";
}

TEST_F(MotionStateDetectClientTest, UnknownTypesAreLoggedAndDropped) {
  const auto mark = device_.Now();
  for (uint32_t type : {0u, 1u, 5u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(Send(type, EventBytes(1, 1, 64)));
    const std::string line =
        "Unrecognized nanoapp message type: " + std::to_string(static_cast<int32_t>(type));
    EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, line), 1u) << line;
  }
  EXPECT_TRUE(SentTypes(mark).empty());
  ASSERT_TRUE(Event(3, 0, 0));
  EXPECT_EQ(Atoms(mark, 1), (std::vector<AtomValues>{{3, 0, 0}})) << "only the event's atom";
}

TEST_F(MotionStateDetectClientTest, FailedInitializationRequestIsLogged) {
  device_.hub().SetRefuseSendMessage(true);
  // A context hub restart finds the nanoapp again.
  const auto restarted = device_.hub().DeliverAsyncEvent(
      aidl::android::hardware::contexthub::AsyncEventType::RESTARTED);
  ASSERT_EQ(restarted.wait_for(HalDevice::kWait), std::future_status::ready);
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag,
                       "Failed to send message initialization request to ar_bridge nanoapp."),
            1u);
}

TEST_F(MotionStateDetectClientTest, ConcurrentEventsNeverDoubleCountOrMissTheLimit) {
  constexpr int kRounds = 5;
  constexpr int kPerThread = 32;  // two threads: 64 single wake-ups, the last one at the limit
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Send(kEnabled));
    const auto mark = device_.Now();
    const size_t warnings = log_.Count(ANDROID_LOG_WARN, kKovaTag, kLimitLine);
    std::atomic<int> failed{0};
    auto deliver = [&](int32_t state) {
      for (int i = 0; i < kPerThread; ++i) {
        if (!Event(state, i, 1)) ++failed;
      }
    };
    std::thread first(deliver, 1);
    std::thread second(deliver, 2);
    first.join();
    second.join();
    device_.hub().JoinDeliveries();
    ASSERT_EQ(failed.load(), 0);

    const std::vector<AtomValues> atoms = Atoms(mark, 2 * kPerThread);
    ASSERT_EQ(atoms.size(), 2u * kPerThread);
    int at_limit = 0;
    for (const AtomValues& atom : atoms) at_limit += std::get<0>(atom) == 0;
    EXPECT_EQ(at_limit, 1);
    EXPECT_EQ(SentTypes(mark), std::vector<int>{kDisable});
    EXPECT_EQ(log_.Count(ANDROID_LOG_WARN, kKovaTag, kLimitLine), warnings + 1);
  }
}

TEST_F(MotionStateDetectClientTest, FeatureEnabledEndsAWaitingTaskWithoutEnabling) {
  // The limit is reached and the feature disabled 10 hours into a window; a
  // task waits for its end. A context hub restart then sends ENABLE, and the
  // nanoapp's "enabled" starts a new window. A task left waiting would send
  // ENABLE at the old window's end, and its "enabled" would start yet another
  // window: up to twice the limit within 24 hours.
  ASSERT_EQ(ThreadsNamed(kTaskThread), 0);
  ASSERT_TRUE(Send(kEnabled));
  ASSERT_TRUE(Event(1, 0, 64));
  clock_.Advance(hours(10));
  ASSERT_TRUE(Send(kDisabled));
  ASSERT_TRUE(WaitForThreadsNamed(kTaskThread, 1));
  ASSERT_EQ(TaskWait(1), hours(14));

  const auto mark = device_.Now();
  RestartHub();
  ASSERT_TRUE(Send(kEnabled));
  EXPECT_TRUE(WaitForThreadsNamed(kTaskThread, 0)) << "the task still waits";
  EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable}) << "the restart's ENABLE only";
}

// Re-enable tasks that cannot be started: pthread_create fails on the binder
// thread that handles "disabled" (the fault's thread filter leaves the fake
// hub's own thread starts alone). The handler logs the failure and returns;
// ENABLE is not sent at once (the daily limit stays in force); no thread is
// left behind; an earlier task that waits stays in charge. Once the fault
// clears, the next "disabled" starts a task that sends ENABLE, or a context
// hub restart sends ENABLE itself.
// While the HAL is away, nothing waits for it to come back: an ENABLE from
// inside a HAL callback still in flight fails at once, so does the re-enable
// task's (which holds enable_mutex_ across its send), and the destruction,
// which takes that mutex, does not wait for the HAL either.
TEST_F(MotionStateDetectClientTest, DuringAHalOutageNoEnableAndNoDestructionWaitsForTheHal) {
  constexpr char kNoSocket[] = "Tried sending a message, but don't have a valid socket handle";
  ASSERT_TRUE(Send(kEnabled));
  // A callback that the HAL delivered just before it died.
  const std::shared_ptr<HalDevice::IContextHubCallback> inFlight =
      device_.hub().RegisteredCallback();
  ASSERT_NE(inFlight, nullptr);
  // Before the HAL's return, so that it comes back first should a wait fail.
  std::future<bool> handled;
  std::future<void> destroyed;
  const HalOutage outage(device_);
  ASSERT_TRUE(outage.started());
  const auto disabled = [&] {
    return std::async(std::launch::async, [&] {
      return inFlight
          ->handleContextHubMessage(HalDevice::MessageFrom(kNanoappId, kDisabled, {}), {})
          .isOk();
    });
  };

  // Past the window's end the handler enables at once, on the binder thread.
  clock_.Advance(hours(25));
  handled = disabled();
  ASSERT_EQ(handled.wait_for(HalDevice::kWait), std::future_status::ready);
  EXPECT_TRUE(handled.get());
  EXPECT_EQ(log_.Count(ANDROID_LOG_WARN, "CHRE", kNoSocket), 1u);

  // Inside the window a task enables at its end.
  ASSERT_TRUE(
      inFlight->handleContextHubMessage(HalDevice::MessageFrom(kNanoappId, kEnabled, {}), {})
          .isOk());
  clock_.Advance(hours(10));
  const size_t waits = clock_.Waits().size();
  handled = disabled();
  ASSERT_EQ(handled.wait_for(HalDevice::kWait), std::future_status::ready);
  ASSERT_EQ(TaskWait(waits + 1), hours(14));
  clock_.Advance(hours(14));
  EXPECT_TRUE(log_.WaitForLine(ANDROID_LOG_WARN, "CHRE", kNoSocket, 2));
  EXPECT_TRUE(WaitForThreadsNamed(kTaskThread, 0));

  destroyed = std::async(std::launch::async, [this] { client_.clear(); });
  EXPECT_EQ(destroyed.wait_for(HalDevice::kWait), std::future_status::ready)
      << "the destruction waited for the HAL";
}

class MotionStateTaskFaultTest : public MotionStateDetectClientTest {
 protected:
  void TearDown() override {
    kova::faults::DisarmAll();
    MotionStateDetectClientTest::TearDown();
  }
};

TEST_F(MotionStateTaskFaultTest, FailedTaskStartsAreLoggedAndLaterTriggersRetry) {
  ASSERT_TRUE(kova::faults::Interposing());
  enum class Recovery { kFeatureDisabled, kHubRestart };
  struct Case {
    const char* name;
    int error;
    int failures;      // consecutive "disabled" messages whose task cannot start
    bool earlierTask;  // a task already waits when the fault hits
    Recovery recovery;
  };
  const Case cases[] = {
      {"first failure", EAGAIN, 1, false, Recovery::kFeatureDisabled},
      {"repeated failures", EAGAIN, 3, false, Recovery::kFeatureDisabled},
      {"other error", EPERM, 1, false, Recovery::kFeatureDisabled},
      {"failure while a task waits", EAGAIN, 2, true, Recovery::kFeatureDisabled},
      {"recovery by hub restart", EAGAIN, 1, false, Recovery::kHubRestart},
      {"hub restart while a task waits", EAGAIN, 1, true, Recovery::kHubRestart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    ASSERT_TRUE(Send(kEnabled));
    clock_.Advance(hours(10));  // 14 hours left: a task is needed
    const auto mark = device_.Now();
    if (c.earlierTask) {
      const size_t waits = clock_.Waits().size();
      ASSERT_TRUE(Send(kDisabled));
      ASSERT_EQ(TaskWait(waits + 1), hours(14));  // only a newer task or "enabled" ends it
    }
    ASSERT_TRUE(WaitForThreadsNamed(kTaskThread, c.earlierTask ? 1 : 0));

    {
      kova::faults::Fault fault;
      fault.error = c.error;
      fault.times = kova::faults::Fault::kForever;
      fault.threadNamePrefixes = {"binder:pool"};
      const kova::faults::ScopedFault failing(kova::faults::Call::kPthreadCreate, fault);
      for (int i = 0; i < c.failures; ++i) {
        // The handler returned: no exception ended the binder thread.
        ASSERT_TRUE(Send(kDisabled)) << i;
      }
      EXPECT_EQ(kova::faults::Injected(kova::faults::Call::kPthreadCreate),
                static_cast<uint64_t>(c.failures));
    }
    const std::string line = "Failed to start the motion state re-enable task: " +
                             std::generic_category().message(c.error);
    EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, line), static_cast<size_t>(c.failures));
    EXPECT_EQ(ThreadsNamed(kTaskThread), c.earlierTask ? 1 : 0);
    EXPECT_TRUE(SentTypes(mark).empty()) << "not enabled at once";

    if (c.recovery == Recovery::kFeatureDisabled) {
      const size_t waits = clock_.Waits().size();
      ASSERT_TRUE(Send(kDisabled));
      ASSERT_EQ(TaskWait(waits + 1), hours(14));
      clock_.Advance(hours(14));
      ASSERT_TRUE(device_.WaitForSent(kNanoappId, 1, mark)) << "the new task enables";
    } else {
      RestartHub();
      EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable}) << "sent by the restart itself";
      ASSERT_TRUE(Send(kEnabled));  // ends an earlier task
    }
    EXPECT_TRUE(WaitForThreadsNamed(kTaskThread, 0));
    EXPECT_EQ(SentTypes(mark), std::vector<int>{kEnable});
  }
}

}  // namespace
