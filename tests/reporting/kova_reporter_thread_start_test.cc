// KovaReporter when the system has no thread to give: pthread_create of the
// reporting thread fails (through the fault layer, on the reporting caller's
// thread only). The atom is dropped with a log line that the simulated
// device's books count, no thread is left behind, and a later report starts
// the thread after all.
//
// A program of its own, since the reporting thread, once started, runs for
// good: each case needs a process in which it has not started yet. ctest runs
// each case in a process of its own; when the whole program runs in one
// process, the cases after the first skip themselves.
#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "binder_standin/service_control.h"
#include "reporting/kova_reporter.h"
#include "sim/fake_stats_service.h"
#include "sim/faults/faults.h"
#include "tests/reporting/reporter_test_support.h"
#include "tests/support/log_capture.h"
#include "tools/kova-sim/engine/atom_accounting.h"

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using ::kova::engine::AtomAccounting;
using ::kova::faults::Call;
using ::kova::faults::Fault;
using ::kova::faults::ScopedFault;
using ::kova::sim::FakeStatsService;
using ::kova::test::CountReportingThreads;
using ::kova::test::kKovaTag;
using ::kova::test::LogCapture;
using ::kova::test::LogGate;
using ::kova::test::LogLine;
using ::kova::test::MessageIs;
using ::kova::test::NumberedAtom;
using ::kova::test::ReportOnThread;
using ::kova::test::ThreadCount;

constexpr int32_t kId = 100031;

// The reporter's line for an atom dropped because its thread did not start;
// the reason is the system's text for the error.
std::string NoThreadLine(int error, const VendorAtom& atom) {
  return "KovaReporter could not start its thread (" + std::generic_category().message(error) +
         "), dropping atom: " + atom.toString() + ".";
}

// `times` failures of pthread_create with `error`, on the calling thread only.
Fault FailingStartsHere(int error, int64_t times) {
  Fault fault;
  fault.error = error;
  fault.times = times;
  fault.thread = ::kova::faults::ThisThread();
  return fault;
}

class KovaReporterThreadStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::kova::faults::Interposing());
    if (CountReportingThreads() != 0) GTEST_SKIP() << "the reporting thread already runs";
    binder_standin::ResetServiceManager();
    service_ = ndk::SharedRefBase::make<FakeStatsService>();
    service_->Publish();
  }

  void TearDown() override {
    ::kova::faults::DisarmAll();
    binder_standin::ResetServiceManager();
  }

  LogCapture log_;
  std::shared_ptr<FakeStatsService> service_;
};

struct ThreadStartFault {
  const char* name;
  int error;
  int64_t failedStarts;  // in a row, one per report
};

void PrintTo(const ThreadStartFault& fault, std::ostream* out) { *out << fault.name; }

const ThreadStartFault kThreadStartFaults[] = {
    {"EagainOnce", EAGAIN, 1},
    {"EagainTwiceInARow", EAGAIN, 2},
    {"EnomemOnce", ENOMEM, 1},
    {"EnomemTwiceInARow", ENOMEM, 2},
};

class KovaReporterThreadStartFaultTest : public KovaReporterThreadStartTest,
                                         public ::testing::WithParamInterface<ThreadStartFault> {};

// Each failed start drops its atom, logged by the call that refused it, and
// leaves the atom with a caller that moved it; no thread is left behind and
// the start is tried again by the next report, which starts the one thread.
TEST_P(KovaReporterThreadStartFaultTest, FailedStartsDropTheirAtomsAndALaterReportStartsTheThread) {
  const ThreadStartFault& fault = GetParam();
  uint64_t reported = 0;
  AtomAccounting books([&reported] { return reported; });
  const int threads_before = ThreadCount();
  const ScopedFault failing(Call::kPthreadCreate,
                            FailingStartsHere(fault.error, fault.failedStarts));

  for (int32_t i = 0; i < fault.failedStarts; ++i) {
    VendorAtom atom = NumberedAtom(kId, i);
    const VendorAtom original = atom;
    KovaReporter::reportVendorAtom(std::move(atom));
    ++reported;
    EXPECT_EQ(atom, original) << "the refused atom was taken from the caller";
    const std::vector<LogLine> lines = log_.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(i) + 1) << "the refusing call logged no line";
    EXPECT_EQ(lines.back().priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines.back().tag, kKovaTag);
    EXPECT_EQ(lines.back().message, NoThreadLine(fault.error, original));
    EXPECT_EQ(ThreadCount(), threads_before) << "a failed start left a thread behind";
    EXPECT_EQ(CountReportingThreads(), 0);
  }
  EXPECT_EQ(::kova::faults::Injected(Call::kPthreadCreate),
            static_cast<uint64_t>(fault.failedStarts));

  // The fault has run its course: the next report starts the thread.
  const VendorAtom delivered = NumberedAtom(kId, static_cast<int32_t>(fault.failedStarts));
  KovaReporter::reportVendorAtom(delivered);
  ++reported;
  ASSERT_TRUE(service_->WaitForAtoms(1));
  EXPECT_EQ(service_->Atoms(), std::vector<VendorAtom>{delivered});
  EXPECT_EQ(CountReportingThreads(), 1);
  EXPECT_EQ(ThreadCount(), threads_before + 1);
  EXPECT_EQ(log_.Lines().size(), static_cast<size_t>(fault.failedStarts));

  // The books of the simulated device count each dropped atom once.
  for (const VendorAtom& atom : service_->Atoms()) books.Delivered(atom.atomId);
  for (const LogLine& line : log_.Lines()) {
    if (const auto reason = AtomAccounting::DropReasonOf(line.tag, line.message)) {
      books.Dropped(*reason);
    }
  }
  const AtomAccounting::Figures figures = books.figures();
  EXPECT_TRUE(figures.balanced());
  EXPECT_EQ(figures.droppedBy, (std::map<AtomAccounting::DropReason, uint64_t>{
                                   {AtomAccounting::DropReason::kNoThread, fault.failedStarts}}));
}

INSTANTIATE_TEST_SUITE_P(PthreadCreate, KovaReporterThreadStartFaultTest,
                         ::testing::ValuesIn(kThreadStartFaults),
                         [](const ::testing::TestParamInfo<ThreadStartFault>& info) {
                           return std::string(info.param.name);
                         });

// A failed start is logged with no lock held: while one producer is held
// inside its log call (a slow log), another producer's report starts the
// thread, returns and is delivered.
TEST_F(KovaReporterThreadStartTest, ProducerHeldLoggingAFailedStartHoldsUpNoOtherReport) {
  const VendorAtom dropped = NumberedAtom(kId, 1, 1);
  const VendorAtom delivered = NumberedAtom(kId, 2, 2);
  std::optional<ReportOnThread> held_producer;
  std::optional<ReportOnThread> other_producer;
  LogGate gate(log_, MessageIs(NoThreadLine(EAGAIN, dropped)));  // after the producers: opens first

  held_producer.emplace(
      dropped, [] { ::kova::faults::Arm(Call::kPthreadCreate, FailingStartsHere(EAGAIN, 1)); });
  ASSERT_TRUE(gate.WaitForHeld(1));
  other_producer.emplace(delivered);
  ASSERT_TRUE(other_producer->WaitReturned()) << "a report waited for another's log line";
  ASSERT_TRUE(service_->WaitForAtoms(1));
  EXPECT_EQ(service_->Atoms(), std::vector<VendorAtom>{delivered});
  EXPECT_EQ(CountReportingThreads(), 1);
  EXPECT_EQ(gate.Held(), 1u);

  gate.Open();
  ASSERT_TRUE(held_producer->WaitReturned());
  EXPECT_EQ(log_.Messages(kKovaTag), std::vector<std::string>{NoThreadLine(EAGAIN, dropped)});
}

}  // namespace
