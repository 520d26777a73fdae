// The simulated device's books of atoms: they recognise the real reporter's
// line for each atom that it drops, and only those (an atom that the stats
// service refuses is the service's own record, with no line), and they
// balance when what was produced was delivered, refused or lost by the
// service, or dropped.
//
// The reporter is process-wide: its first report starts its thread, and its
// service-declared flag stays set once the service was found. ctest runs each
// case in a process of its own; the case that drives the reporter comes
// first for a run of the whole program in one process.
#include "tools/kova-sim/engine/atom_accounting.h"

#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "binder_standin/service_control.h"
#include "reporting/kova_reporter.h"
#include "sim/fake_stats_service.h"
#include "sim/faults/faults.h"
#include "tests/reporting/reporter_test_support.h"
#include "tests/support/log_capture.h"

namespace kova {
namespace engine {
namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using DropReason = AtomAccounting::DropReason;
using ::kova::test::kKovaTag;
using ::kova::test::LogCapture;
using ::kova::test::NumberedAtom;

TEST(AtomAccountingTest, RecognisesEachLineByWhichTheReporterDropsAnAtom) {
  LogCapture log;
  binder_standin::ResetServiceManager();

  // The system gives no thread for the first report.
  faults::Fault no_thread;
  no_thread.error = EAGAIN;
  no_thread.thread = faults::ThisThread();
  faults::Arm(faults::Call::kPthreadCreate, no_thread);
  KovaReporter::reportVendorAtom(NumberedAtom(7, 1));
  faults::Disarm(faults::Call::kPthreadCreate);

  // No stats service is declared.
  KovaReporter::reportVendorAtom(NumberedAtom(7, 2));
  ASSERT_TRUE(log.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, "Failed to get IStats service."));

  // The reporter waits for a declared service that does not run yet, while
  // 256 more atoms wait: the next one is dropped. Then the service runs.
  {
    test::LogGate gate(log, test::MessageIs(test::kNoStatsServiceLine));
    KovaReporter::reportVendorAtom(NumberedAtom(7, 3));
    ASSERT_TRUE(gate.WaitForHeld(1));
    KovaReporter::reportVendorAtom(NumberedAtom(7, 4));
    ASSERT_TRUE(test::LetTheReportingThreadWaitForTheService(&gate));
  }
  for (int32_t i = 0; i < static_cast<int32_t>(KovaReporter::kMaxQueuedAtoms) + 1; ++i) {
    KovaReporter::reportVendorAtom(NumberedAtom(7, 5 + i));
  }
  auto service = ndk::SharedRefBase::make<sim::FakeStatsService>();
  service->Publish();
  ASSERT_TRUE(service->WaitForAtoms(1 + KovaReporter::kMaxQueuedAtoms));
  ASSERT_TRUE(service->WaitForIdle());

  // The look-up finds the binder of a service that has died: the report
  // fails in the transport.
  service->PublishDead();
  KovaReporter::reportVendorAtom(NumberedAtom(7, 300));
  ASSERT_TRUE(log.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, "Failed to report atom (ID = 7)."));

  // The service refuses the atom: its own record, no line of the library's.
  service->SetFailing(true);
  service->Publish();
  KovaReporter::reportVendorAtom(NumberedAtom(7, 301));
  ASSERT_TRUE(service->WaitForAtoms(2 + KovaReporter::kMaxQueuedAtoms));
  ASSERT_TRUE(service->WaitForIdle());
  EXPECT_EQ(service->RefusedCount(), 1u);

  std::map<DropReason, int> recognised;
  for (const test::LogLine& line : log.Lines()) {
    if (const auto reason = AtomAccounting::DropReasonOf(line.tag, line.message)) {
      ++recognised[*reason];
    }
  }
  // One line per dropped atom; the line before "Failed to get IStats
  // service." for the same atom is not counted again.
  EXPECT_EQ(recognised, (std::map<DropReason, int>{{DropReason::kQueueFull, 1},
                                                   {DropReason::kNoService, 2},
                                                   {DropReason::kFailedTransaction, 1},
                                                   {DropReason::kNoThread, 1}}));
  EXPECT_TRUE(log.Has(ANDROID_LOG_ERROR, kKovaTag, "Stats service is not registered."));
  EXPECT_FALSE(AtomAccounting::DropReasonOf(kKovaTag, "Stats service is not registered."));
  // Only the library's own tag counts.
  EXPECT_FALSE(AtomAccounting::DropReasonOf("other", "Failed to get IStats service."));
  binder_standin::ResetServiceManager();
}

TEST(AtomAccountingTest, BooksBalanceWhenProducedIsDeliveredPlusDropped) {
  std::atomic<uint64_t> produced{3};
  AtomAccounting books([&produced] { return produced.load(); });
  books.Delivered(100031);
  books.Delivered(100031);
  books.Dropped(DropReason::kQueueFull);
  AtomAccounting::Figures figures = books.figures();
  EXPECT_TRUE(figures.balanced());
  EXPECT_EQ(figures.deliveredById, (std::map<int32_t, uint64_t>{{100031, 2}}));
  EXPECT_EQ(figures.droppedBy, (std::map<DropReason, uint64_t>{{DropReason::kQueueFull, 1}}));

  // One more produced: the books wait for it to be delivered.
  produced = 4;
  EXPECT_FALSE(books.WaitBalanced(std::chrono::milliseconds(0)).balanced());
  std::thread reporter([&books] { books.Delivered(100248); });
  figures = books.WaitBalanced(std::chrono::seconds(60));
  reporter.join();
  EXPECT_TRUE(figures.balanced());
  EXPECT_EQ(figures.delivered, 3u);

  // An atom that nothing produced (one delivered twice) unbalances them too.
  books.Delivered(100248);
  figures = books.WaitBalanced(std::chrono::milliseconds(0));
  EXPECT_FALSE(figures.balanced());
  EXPECT_EQ(figures.produced, 4u);
  EXPECT_EQ(figures.delivered + figures.dropped, 5u);
}

}  // namespace
}  // namespace engine
}  // namespace kova
