// KovaReporter against the fake stats service: the bounded queue, batches and
// their order, the service look-up and its failures, the one-way call (a
// service that holds or refuses an atom holds up and alarms nobody; a dead
// binder is a failed report), the one reporting thread, a slow log that holds
// up only its writer, and a clean process exit.
//
// The reporting thread is held up as on a device: in its look-up of a stats
// service that is declared but does not run yet (it waits in
// AServiceManager_waitForService), or in a slow log call. A held stats
// service holds only its own thread.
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
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binder_standin/oneway_queue.h"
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
using ::kova::test::CountReportingThreads;
using ::kova::test::HoldTheReportingThreadInItsLookUp;
using ::kova::test::InConditionWait;
using ::kova::test::kKovaTag;
using ::kova::test::LetTheReportingThreadWaitForTheService;
using ::kova::test::LogCapture;
using ::kova::test::LogGate;
using ::kova::test::MessageIs;
using ::kova::test::NumberedAtom;
using ::kova::test::ProducerOf;
using ::kova::test::ReportOnThread;
using ::kova::test::SequenceOf;
using ::kova::test::ThreadNamed;
using ::kova::test::WaitUntil;

constexpr char kNotRegistered[] = "Stats service is not registered.";
constexpr char kNoService[] = "Failed to get IStats service.";
constexpr int32_t kDrainAtomId = 999999;
constexpr int32_t kMarkerAtomId = 999998;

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

  // Returns once the reporter has dealt with every atom reported before, and
  // the test's service with every call that it was handed: a marker atom,
  // reported last, reaches a fresh service.
  void Drain() {
    auto sink = ndk::SharedRefBase::make<FakeStatsService>();
    reporter_found_service_declared = true;
    sink->Publish();
    KovaReporter::reportVendorAtom(NumberedAtom(kDrainAtomId, 0));
    ASSERT_TRUE(sink->WaitForAtoms(1)) << "the reporter did not drain";
    ASSERT_TRUE(service_->WaitForIdle()) << "the service did not run its calls";
  }

  // The reporting thread waits in its look-up of the declared service, which
  // does not run, with `first` taken and its queue empty.
  void HoldTheThreadInItsLookUp(const VendorAtom& first) {
    reporter_found_service_declared = true;
    ASSERT_TRUE(HoldTheReportingThreadInItsLookUp(log_, NumberedAtom(kMarkerAtomId, 0), first))
        << "the reporting thread does not wait for the service";
  }

  // Holds the reporting thread in its look-up on atom 0 of `atom_id`, then
  // queues atoms 1 to 256: the queue is full. Returns the next sequence.
  int32_t FillTheQueueBehindAWaitingThread(int32_t atom_id) {
    HoldTheThreadInItsLookUp(NumberedAtom(atom_id, 0));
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
  int32_t sequence = FillTheQueueBehindAWaitingThread(kId);
  EXPECT_EQ(log_.CountContaining("queue is full"), 0u);
  const VendorAtom refused = NumberedAtom(kId, sequence++);
  KovaReporter::reportVendorAtom(refused);
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(refused)), 1u);
  EXPECT_EQ(log_.CountContaining("queue is full"), 1u);

  // Once the thread has taken the batch, the queue has room for 256 again,
  // however much of the batch is still undelivered. Undeclared, the service's
  // look-up for atom 0 fails (atom 0 is dropped), and that log call holds the
  // thread until it can take the batch and wait on its first atom.
  {
    LogGate gate(log_, MessageIs(kNoService));
    FakeStatsService::Undeclare();
    // The reporter has found the service declared before: its look-up waits
    // for it as long as it takes, so the wait is cut short.
    binder_standin::CancelServiceWaits();
    ASSERT_TRUE(gate.WaitForHeld(1));
    ASSERT_TRUE(LetTheReportingThreadWaitForTheService(&gate));
  }
  for (size_t i = 0; i < KovaReporter::kMaxQueuedAtoms; ++i) {
    KovaReporter::reportVendorAtom(NumberedAtom(kId, sequence++));
  }
  EXPECT_EQ(log_.CountContaining("queue is full"), 1u);
  const VendorAtom refused_again = NumberedAtom(kId, sequence++);
  KovaReporter::reportVendorAtom(refused_again);
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(refused_again)), 1u);

  Publish();
  ASSERT_TRUE(service_->WaitForAtoms(2 * KovaReporter::kMaxQueuedAtoms));
  Drain();
  std::vector<int32_t> expected;
  for (int32_t i = 1; i < sequence; ++i) {
    if (i != SequenceOf(refused) && i != SequenceOf(refused_again)) expected.push_back(i);
  }
  EXPECT_EQ(Sequences(service_->Atoms()), expected);
  EXPECT_EQ(log_.CountContaining("queue is full"), 2u);
}

TEST_F(KovaReporterTest, AtomRefusedByAFullQueueStaysWithTheCallerThatMovedIt) {
  constexpr int32_t kId = 100046;
  const int32_t sequence = FillTheQueueBehindAWaitingThread(kId);
  VendorAtom refused = NumberedAtom(kId, sequence);
  const VendorAtom original = refused;
  KovaReporter::reportVendorAtom(std::move(refused));
  EXPECT_EQ(refused, original) << "the refused atom was taken from the caller";
  EXPECT_EQ(log_.Count(ANDROID_LOG_ERROR, kKovaTag, QueueFullLine(original)), 1u);

  Publish();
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
  int32_t sequence = FillTheQueueBehindAWaitingThread(kId);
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

  Publish();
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
  reporter_found_service_declared = true;
  FakeStatsService::Declare();

  // Each round's atoms are reported while the thread waits in its look-up of
  // the declared service, which does not run: they queue behind the batch
  // that it took, and reach the service once it runs. In every other round
  // the service holds its first call, so that the rest wait in its own queue.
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
    const bool held = round % 2 == 1;
    if (held) service_->Hold();
    Publish();
    if (held) {
      ASSERT_TRUE(service_->WaitForAtoms(round * kPerRound + 1)) << "round " << round;
      service_->Release();
    }
    ASSERT_TRUE(service_->WaitForAtoms((round + 1) * kPerRound)) << "round " << round;
    FakeStatsService::Unpublish();  // declared, not running
  }
  Drain();

  const std::vector<VendorAtom> atoms = service_->Atoms();
  ASSERT_EQ(atoms.size(), kRounds * kPerRound);
  std::vector<std::vector<int32_t>> per_producer(kProducers);
  for (size_t i = 0; i < atoms.size(); ++i) {
    // Batches do not mix rounds.
    EXPECT_EQ(SequenceOf(atoms[i]) / kPerProducerAndRound, static_cast<int>(i / kPerRound));
    per_producer.at(ProducerOf(atoms[i])).push_back(SequenceOf(atoms[i]));
  }
  std::vector<int32_t> expected(kRounds * kPerProducerAndRound);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(per_producer[p], expected) << "producer " << p;
  EXPECT_EQ(log_.CountContaining("queue is full"), 0u);
  EXPECT_EQ(service_->LostCount(), 0u);
}

// The call is one-way: while the service holds an atom on its own thread,
// the reporter goes on, and its next atom reaches whatever service runs then.
TEST_F(KovaReporterTest, ServiceHoldingAnAtomHoldsUpNeitherTheReporterNorLaterAtoms) {
  constexpr int32_t kId = 100031;
  Publish();
  service_->Hold();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 0));
  ASSERT_TRUE(service_->WaitForAtoms(1));  // held inside the service's call

  auto second = ndk::SharedRefBase::make<FakeStatsService>();
  second->Publish();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 1));
  ASSERT_TRUE(second->WaitForAtoms(1)) << "the reporter waited for the held call";
  EXPECT_EQ(service_->CompletedCount(), 0u);

  service_->Release();
  ASSERT_TRUE(service_->WaitForIdle());
  EXPECT_EQ(Sequences(service_->Atoms()), std::vector<int32_t>{0});
  EXPECT_EQ(Sequences(second->Atoms()), std::vector<int32_t>{1});
  EXPECT_TRUE(log_.Messages(kKovaTag).empty());
}

// A service that refuses atoms gets them all, in order, and keeps its own
// record of the refusals: the call is one-way, so the library is told
// nothing and logs nothing, and a refusal holds up no later atom.
TEST_F(KovaReporterTest, AtomsThatTheServiceRefusesAreItsOwnRecordAndTheLibraryLogsNothing) {
  constexpr int32_t kId = 100248;
  constexpr int32_t kRefusedId = 100222;
  Publish();
  service_->FailAtomId(kRefusedId);
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 0));
  KovaReporter::reportVendorAtom(NumberedAtom(kRefusedId, 1));
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 2));
  KovaReporter::reportVendorAtom(NumberedAtom(kRefusedId, 3));
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 4));
  ASSERT_TRUE(service_->WaitForAtoms(5));
  Drain();
  EXPECT_EQ(Sequences(service_->Atoms()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(service_->RefusedCount(), 2u);
  EXPECT_TRUE(log_.Messages(kKovaTag).empty());
}

// A report whose look-up found the binder of a service that has since died
// fails in the transport: that atom is logged as not reported, and the next
// atom goes on (here to the service once it runs again).
TEST_F(KovaReporterTest, ReportToADeadBinderIsLoggedAndHoldsUpNoLaterAtom) {
  constexpr int32_t kId = 100248;
  constexpr int32_t kLostId = 100222;
  reporter_found_service_declared = true;
  service_->PublishDead();
  KovaReporter::reportVendorAtom(NumberedAtom(kLostId, 0));
  KovaReporter::reportVendorAtom(NumberedAtom(kLostId, 1));
  ASSERT_TRUE(
      log_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, "Failed to report atom (ID = 100222).", 2));
  service_->Publish();
  KovaReporter::reportVendorAtom(NumberedAtom(kId, 2));
  ASSERT_TRUE(service_->WaitForAtoms(1));
  Drain();
  EXPECT_EQ(Sequences(service_->Atoms()), std::vector<int32_t>{2});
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

// Producers flood the reporter while it is held: in its look-up of a
// declared service that never runs (the queue full, producers refused), or
// with the service holding its first call on its own thread (the atoms wait
// in the service's queue, and past its bound in the library's).
struct ExitCase {
  const char* name;
  bool serviceRuns;
};

void PrintTo(const ExitCase& exit_case, std::ostream* out) { *out << exit_case.name; }

class KovaReporterExitWhileFloodedDeathTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(KovaReporterExitWhileFloodedDeathTest, ExitWhileProducersFloodTheHeldReporter) {
  const bool service_runs = GetParam().serviceRuns;
  EXPECT_EXIT(
      {
        alarm(30);
        __android_log_set_logger(DiscardLog);
        binder_standin::ResetServiceManager();
        auto service = ndk::SharedRefBase::make<FakeStatsService>();
        if (service_runs) {
          service->Publish();
          service->Hold();
        } else {
          FakeStatsService::Declare();
        }
        KovaReporter::reportVendorAtom(NumberedAtom(100031, 0));
        if (service_runs && !service->WaitForAtoms(1)) _exit(3);
        static std::atomic<size_t> reports{0};
        for (int p = 0; p < 2; ++p) {
          std::thread([p] {
            for (int i = 0;; ++i) {
              KovaReporter::reportVendorAtom(NumberedAtom(100031, i, p));
              reports.fetch_add(1);
            }
          }).detach();
        }
        if (!kova::test::WaitUntil([] {
              return reports.load() > 4 * binder_standin::OnewayQueue::kDefaultCapacity;
            })) {
          _exit(4);
        }
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Held, KovaReporterExitWhileFloodedDeathTest,
                         ::testing::Values(ExitCase{"InItsLookUp", false},
                                           ExitCase{"ByTheServicesOwnThread", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
