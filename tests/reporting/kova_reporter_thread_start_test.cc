// KovaReporter when the system has no thread to give: the atom is dropped
// with a log line, and a later report starts the thread after all. A program
// of its own, since the reporting thread, once started, runs for good.
#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binder_standin/service_control.h"
#include "reporting/kova_reporter.h"
#include "reporting/kova_reporter_test_seam.h"
#include "sim/fake_stats_service.h"
#include "tests/reporting/reporter_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using ::android::hardware::zentra::vetro::vendor::chreatoms::testing::FailNextReportingThreadStarts;
using ::kova::sim::FakeStatsService;
using ::kova::testing::CountReportingThreads;
using ::kova::testing::kKovaTag;
using ::kova::testing::LogCapture;
using ::kova::testing::NumberedAtom;
using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(KovaReporterThreadStartTest, FailedStartDropsTheAtomAndALaterReportStartsTheThread) {
  if (CountReportingThreads() != 0) GTEST_SKIP() << "the reporting thread already runs";
  binder_standin::ResetServiceManager();
  auto service = ndk::SharedRefBase::make<FakeStatsService>();
  service->Publish();
  LogCapture log;

  FailNextReportingThreadStarts(1);
  const VendorAtom dropped = NumberedAtom(100031, 1);
  KovaReporter::reportVendorAtom(dropped);
  const std::vector<std::string> lines = log.Messages(kKovaTag);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("KovaReporter could not start its thread ("));
  EXPECT_THAT(lines[0], EndsWith("), dropping atom: " + dropped.toString() + "."));
  EXPECT_EQ(log.Count(ANDROID_LOG_ERROR, kKovaTag, lines[0]), 1u);
  EXPECT_EQ(CountReportingThreads(), 0);

  const VendorAtom delivered = NumberedAtom(100031, 2);
  KovaReporter::reportVendorAtom(delivered);
  ASSERT_TRUE(service->WaitForAtoms(1));
  EXPECT_EQ(service->Atoms(), std::vector<VendorAtom>{delivered});
  EXPECT_EQ(CountReportingThreads(), 1);
  EXPECT_EQ(log.Messages(kKovaTag).size(), 1u);
  binder_standin::ResetServiceManager();
}

}  // namespace
