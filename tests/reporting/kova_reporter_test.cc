// KovaReporter against the fake stats service: the bounded queue, batches and
// their order, the service look-up and its failures, the one reporting thread,
// a slow log that holds up only its writer, and a clean process exit.
//
// The reporter is process-wide and its service-declared flag, once set, stays
// set. ctest runs each case in a process of its own; when the whole program
// runs in one process, the one case that needs the flag unset comes first
// and skips itself once another case has let the reporter find the service.
#include "reporting/kova_reporter.h"

#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binder_standin/service_control.h"
#include "sim/fake_stats_service.h"
#include "tests/reporting/reporter_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using ::kova::sim::FakeStatsService;
using ::kova::testing::CountReportingThreads;
using ::kova::testing::InConditionWait;
using ::kova::testing::kKovaTag;
using ::kova::testing::LogCapture;
using ::kova::testing::LogGate;
using ::kova::testing::MessageIs;
using ::kova::testing::NumberedAtom;
using ::kova::testing::ProducerOf;
using ::kova::testing::ReportOnThread;
using ::kova::testing::SequenceOf;
using ::kova::testing::ThreadNamed;
using ::kova::testing::WaitUntil;

constexpr char kNotRegistered[] = "Stats service is not registered.";
constexpr char kNoService[] = "Failed to get IStats service.";
constexpr int32_t kDrainAtomId = 999999;

std::string QueueFullLine(const VendorAtom& atom) {
  return "KovaReporter queue is full, dropping atom: " + atom.toString() + ".";
}

std::vector<int32_t> Sequences(const std::vector<VendorAtom>& atoms) {
  std::vector<int32_t> sequences;
  for (const VendorAtom& atom : atoms) sequences.push_back(SequenceOf(atom));
  return sequences;
}

// Set once a case has let the reporter find the stats service declared.
bool reporter_found_service_declared = false;

class KovaReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binder_standin::ResetServiceManager();
    service_ = ndk::SharedRefBase::make<FakeStatsService>();
  }

  void TearDown() override {
    service_->Release();
    Drain();
    binder_standin::ResetServiceManager();
  }

  void Publish() {
    reporter_found_service_declared = true;
    service_->Publish();
  }

  // Returns once the reporter has dealt with every atom reported before: a
  // marker atom, reported last, reaches a fresh service.
  static void Drain() {
    auto sink = ndk::SharedRefBase::make<FakeStatsService>();
    reporter_found_service_declared = true;
    sink->Publish();
    KovaReporter::reportVendorAtom(NumberedAtom(kDrainAtomId, 0));
    ASSERT_TRUE(sink->WaitForAtoms(1)) << "the reporter did not drain";
  }

  // Holds the reporting thread inside the service on atom 0 of `atom_id`,
  // then queues atoms 1 to 256: the queue is full. Returns the next sequence.
  int32_t FillTheQueueBehindAHeldThread(int32_t atom_id) {
    Publish();
    service_->Hold();
    KovaReporter::reportVendorAtom(NumberedAtom(atom_id, 0));
    EXPECT_TRUE(service_->WaitForAtoms(1)) << "the reporting thread was not held";
    int32_t sequence = 1;
    for (size_t i = 0; i < KovaReporter::kMaxQueuedAtoms; ++i) {
      KovaReporter::reportVendorAtom(NumberedAtom(atom_id, sequence++));
    }
    return sequence;
  }

  LogCapture log_;
  std::shared_ptr<FakeStatsService> service_;
};

TEST_F(KovaReporterTest, UndeclaredServiceDropsEveryAtomUntilDeclaredThenTheFlagSticks) {
  if (reporter_found_service_declared) {
    GTEST_SKIP() << "the reporter already found the service declared in this process";
  }
  constexpr int32_t kId = 100031;
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 1));
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 2));
  ASSERT_TRUE(log_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, kNoService, 2));
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, kNotRegistered), 2u);
  const std::vector<std::string> undeclared_lines = {kNotRegistered, kNoService, kNotRegistered,
                                                     kNoService};
  EXPECT_EQ(log_.Messages(kKovaTag), undeclared_lines);

  // Declared but not running yet: the reporter waits for the service while
  // atoms keep queueing.
  reporter_found_service_declared = true;
  FakeStatsService::Declare();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 3));
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 4));
  service_->Publish();
  ASSERT_TRUE(service_->WaitForAtoms(2));

  // The service manager is not asked again: undeclared, the running service
  // is still reached, and with no service at all only the look-up fails.
  FakeStatsService::Undeclare();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 5));
  ASSERT_TRUE(service_->WaitForAtoms(3));
  // With the flag set the reporter waits for the service, as long as it
  // takes: here until the wait is cut short, and then only the look-up fails.
  FakeStatsService::Unpublish();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 6));
  ASSERT_TRUE(WaitUntil([] { return binder_standin::ServiceWaiterCount() == 1; }));
  binder_standin::CancelServiceWaits();
  ASSERT_TRUE(log_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, kNoService, 3));

  std::vector<std::string> all_lines = undeclared_lines;
  all_lines.push_back(kNoService);
  EXPECT_EQ(log_.Messages(kKovaTag), all_lines);
  EXPECT_EQ(Sequences(service_->Atoms()), (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(KovaReporterTest, QueueHolds256WaitingAtomsAndRefusesThe257thUntilTheBatchIsTaken) {
  constexpr int32_t kId = 100046;
  Publish();
  service_->Hold();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 0));
  ASSERT_TRUE(service_->WaitForAtoms(1));  // the thread is held, the queue empty

  int32_t sequence = 1;
  for (size_t i = 0; i < KovaReporter::kMaxQueuedAtoms; ++i) {
    KovaReporter::reportVendorAtom(NumberedAtom(kId, sequence++));
  }
  EXPECT_EQ(log_.CountContaining("queue is full"), 0u);
  const VendorAtom refused = NumberedAtom(kId, sequence++);
  KovaReporter::reportVendorAtom(refused);
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(refused)), 1u);
  EXPECT_EQ(log_.CountContaining("queue is full"), 1u);

  // Once the thread has taken the batch (it is held on the batch's first
  // atom), the queue has room for 256 again, however much of the batch is
  // still undelivered.
  service_->Allow(1);
  ASSERT_TRUE(service_->WaitForAtoms(2));
  for (size_t i = 0; i < KovaReporter::kMaxQueuedAtoms; ++i) {
    KovaReporter::reportVendorAtom(NumberedAtom(kId, sequence++));
  }
  EXPECT_EQ(log_.CountContaining("queue is full"), 1u);
  const VendorAtom refused_again = NumberedAtom(kId, sequence++);
  KovaReporter::reportVendorAtom(refused_again);
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(refused_again)), 1u);

  service_->Release();
  ASSERT_TRUE(service_->WaitForAtoms(1 + 2 * KovaReporter::kMaxQueuedAtoms));
  Drain();
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < sequence; ++i) {
    if (i != SequenceOf(refused) && i != SequenceOf(refused_again)) expected.push_back(i);
  }
  EXPECT_EQ(Sequences(service_->Atoms()), expected);
  EXPECT_EQ(log_.CountContaining("queue is full"), 2u);
}

TEST_F(KovaReporterTest, AtomRefusedByAFullQueueStaysWithTheCallerThatMovedIt) {
  constexpr int32_t kId = 100046;
  const int32_t sequence = FillTheQueueBehindAHeldThread(kId);
  VendorAtom refused = NumberedAtom(kId, sequence);
  const VendorAtom original = refused;
  KovaReporter::reportVendorAtom(std::move(refused));
  EXPECT_EQ(refused, original) << "the refused atom was taken from the caller";
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(original)), 1u);

  service_->Release();
  ASSERT_TRUE(service_->WaitForAtoms(1 + KovaReporter::kMaxQueuedAtoms));
  Drain();
  EXPECT_EQ(service_->AtomCount(), 1 + KovaReporter::kMaxQueuedAtoms);
}

// A slow log (a full pipe on stderr) holds up only the call that writes to
// it: while one producer is held inside its log call for a refused atom,
// another producer's report returns, having logged its own refusal, and the
// reporting thread keeps taking the queue and delivering it.
TEST_F(KovaReporterTest, ProducerHeldInItsLogCallHoldsUpNeitherProducersNorTheThread) {
  constexpr int32_t kId = 100046;
  int32_t sequence = FillTheQueueBehindAHeldThread(kId);
  const VendorAtom held_atom = NumberedAtom(kId, sequence++, 1);
  const VendorAtom other_atom = NumberedAtom(kId, sequence++, 2);
  std::optional<ReportOnThread> held_producer;
  std::optional<ReportOnThread> other_producer;
  LogGate gate(log_, MessageIs(QueueFullLine(held_atom)));  // after the producers: opens first

  held_producer.emplace(held_atom);
  ASSERT_TRUE(gate.WaitForHeld(1));
  other_producer.emplace(other_atom);
  ASSERT_TRUE(other_producer->WaitReturned()) << "a report waited for another's log line";
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(other_atom)), 1u);

  service_->Release();
  ASSERT_TRUE(service_->WaitForAtoms(1 + KovaReporter::kMaxQueuedAtoms))
      << "the reporting thread waited for a producer's log line";
  const VendorAtom accepted = NumberedAtom(kId, sequence++);
  KovaReporter::reportVendorAtom(accepted);
  ASSERT_TRUE(service_->WaitForAtoms(2 + KovaReporter::kMaxQueuedAtoms));
  EXPECT_EQ(gate.Held(), 1u);

  gate.Open();
  ASSERT_TRUE(held_producer->WaitReturned());
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(held_atom)), 1u);
  EXPECT_EQ(log_.CountContaining("queue is full"), 2u);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i <= static_cast<int32_t>(KovaReporter::kMaxQueuedAtoms); ++i) {
    expected.push_back(i);
  }
  expected.push_back(SequenceOf(accepted));
  EXPECT_EQ(Sequences(service_->Atoms()), expected);
}

TEST_F(KovaReporterTest, EachProducersAtomsArriveInOrderAcrossBatches) {
  constexpr int32_t kId = 100047;
  constexpr int kProducers = 4;
  constexpr int kPerProducerAndRound = 50;
  constexpr int kRounds = 4;
  constexpr size_t kPerRound = kProducers * kPerProducerAndRound;
  static_assert(kPerRound < KovaReporter::kMaxQueuedAtoms, "no atom may be refused");
  Publish();
  service_->Hold();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, -1, -1));
  ASSERT_TRUE(service_->WaitForAtoms(1));

  // Each round's atoms queue while the thread is held on the previous batch;
  // letting that batch through makes the thread take the round's atoms as
  // one batch and stop on its first atom.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([round, p] {
        for (int i = 0; i < kPerProducerAndRound; ++i) {
          KovaReporter::reportVendorAtom(NumberedAtom(kId, round * kPerProducerAndRound + i, p));
        }
      });
    }
    for (std::thread& producer : producers) producer.join();
    service_->Allow(round == 0 ? 1 : kPerRound);
    ASSERT_TRUE(service_->WaitForAtoms(1 + round * kPerRound + 1)) << "round " << round;
  }
  service_->Release();
  ASSERT_TRUE(service_->WaitForAtoms(1 + kRounds * kPerRound));
  Drain();

  const std::vector<VendorAtom> atoms = service_->Atoms();
  ASSERT_EQ(atoms.size(), 1 + kRounds * kPerRound);
  std::vector<std::vector<int32_t>> per_producer(kProducers);
  for (size_t i = 1; i < atoms.size(); ++i) {
    // Batches do not mix rounds.
    EXPECT_EQ(SequenceOf(atoms[i]) / kPerProducerAndRound, static_cast<int>((i - 1) / kPerRound));
    per_producer.at(ProducerOf(atoms[i])).push_back(SequenceOf(atoms[i]));
  }
  std::vector<int32_t> expected(kRounds * kPerProducerAndRound);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(per_producer[p], expected) << "producer " << p;
  EXPECT_EQ(log_.CountContaining("queue is full"), 0u);
}

TEST_F(KovaReporterTest, FailedDeliveryDoesNotHoldUpTheNextAtomOfTheBatch) {
  constexpr int32_t kId = 100248;
  constexpr int32_t kFailingId = 100222;
  Publish();
  service_->FailAtomId(kFailingId);
  service_->Hold();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 0));
  ASSERT_TRUE(service_->WaitForAtoms(1));
  KovaReporter::reportVendorAtom(NumberedAtom(kFailingId, 1));
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 2));
  KovaReporter::reportVendorAtom(NumberedAtom(kFailingId, 3));
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 4));
  service_->Release();
  ASSERT_TRUE(service_->WaitForAtoms(5));
  Drain();
  EXPECT_EQ(Sequences(service_->Atoms()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(log_.Messages(kKovaTag),
            (std::vector<std::string>{"Failed to report atom (ID = 100222).",
                                      "Failed to report atom (ID = 100222)."}));
}

// Between atoms the reporting thread sleeps on its condition, without a
// deadline, and the next atom wakes it.
TEST_F(KovaReporterTest, IdleThreadSleepsUntilTheNextAtom) {
  constexpr int32_t kId = 100046;
  Publish();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 0));
  ASSERT_TRUE(service_->WaitForAtoms(1));
  const pid_t reporter = ThreadNamed("KovaReporter");
  ASSERT_NE(reporter, 0);
  EXPECT_TRUE(WaitUntil([reporter] { return InConditionWait(reporter, /*timed=*/false); }))
      << "the idle reporting thread does not sleep";
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 1));
  ASSERT_TRUE(service_->WaitForAtoms(2));
  EXPECT_EQ(Sequences(service_->Atoms()), (std::vector<int32_t>{0, 1}));
}

TEST_F(KovaReporterTest, ConcurrentFirstReportsStartOneThread) {
  constexpr int32_t kId = 100031;
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20;
  Publish();
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&go, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerProducer; ++i)
        KovaReporter::reportVendorAtom(NumberedAtom(kId, i, p));
    });
  }
  go.store(true);
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(service_->WaitForAtoms(kProducers * kPerProducer));
  EXPECT_EQ(CountReportingThreads(), 1);
  KovaReporter::reportVendorAtom(NumberedAtom(kId, kPerProducer));
  ASSERT_TRUE(service_->WaitForAtoms(kProducers * kPerProducer + 1));
  EXPECT_EQ(CountReportingThreads(), 1);
}

// A process exits cleanly whatever the reporting thread is doing: its
// statics outlive it. Each case runs in a child process of its own; a hang
// at exit ends in SIGALRM.
void DiscardLog(const __android_logger_data*, const char*) {}

TEST(KovaReporterExitDeathTest, ExitWhileTheThreadWaitsForAtoms) {
  EXPECT_EXIT(
      {
        alarm(30);
        binder_standin::ResetServiceManager();
        auto service = ndk::SharedRefBase::make<FakeStatsService>();
        service->Publish();
        KovaReporter::reportVendorAtom(NumberedAtom(100031, 0));
        if (!service->WaitForCompleted(1)) _exit(3);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KovaReporterExitDeathTest, ExitWhileTheServiceHoldsAndProducersAreRefused) {
  EXPECT_EXIT(
      {
        alarm(30);
        __android_log_set_logger(DiscardLog);
        binder_standin::ResetServiceManager();
        auto service = ndk::SharedRefBase::make<FakeStatsService>();
        service->Publish();
        service->Hold();
        KovaReporter::reportVendorAtom(NumberedAtom(100031, 0));
        if (!service->WaitForAtoms(1)) _exit(3);
        static std::atomic<size_t> reports{0};
        for (int p = 0; p < 2; ++p) {
          std::thread([p] {
            for (int i = 0;; ++i) {
              KovaReporter::reportVendorAtom(NumberedAtom(100031, i, p));
              reports.fetch_add(1);
            }
          }).detach();
        }
        if (!kova::testing::WaitUntil(
                [] { return reports.load() > 4 * KovaReporter::kMaxQueuedAtoms; })) {
          _exit(4);
        }
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
