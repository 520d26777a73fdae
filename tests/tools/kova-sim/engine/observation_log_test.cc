// How expectations are checked against what arrived: claiming, windows and
// value matching.
#include "tools/kova-sim/engine/observation_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace sim {
namespace {

using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;

Expectation Expect(const std::string& line) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(ScenarioParser::Parse("spawn\n" + line, "t", TransportKind::kHal, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  return scenario.steps.back().expect;
}

VendorAtom Motion(int state, int64_t detail, int wakeups) {
  VendorAtom atom;
  atom.atomId = 100248;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(state),
                 VendorAtomValue::make<VendorAtomValue::longValue>(detail),
                 VendorAtomValue::make<VendorAtomValue::intValue>(wakeups)};
  return atom;
}

VendorAtom Peak(float magnitude, bool flag = false) {
  VendorAtom atom;
  atom.atomId = flag ? 100046 : 100047;
  if (flag) {
    atom.values = {VendorAtomValue::make<VendorAtomValue::boolValue>(true)};
  } else {
    atom.values = {VendorAtomValue::make<VendorAtomValue::floatValue>(magnitude),
                   VendorAtomValue::make<VendorAtomValue::intValue>(19)};
  }
  return atom;
}

TEST(ObservationLogTest, ValuesMatchByKind) {
  const struct {
    std::string line;
    VendorAtom atom;
    bool matches;
  } cases[] = {
      {"expect atom motion state=3 detail=5 within 1s", Motion(3, 5, 1), true},
      {"expect atom motion state=3 detail=6 within 1s", Motion(3, 5, 1), false},
      {"expect atom motion state=3.5 within 1s", Motion(3, 5, 1), false},
      {"expect atom motion detail=9007199254740992 within 1s", Motion(0, 9007199254740992, 1), true},
      {"expect atom baro_peak magnitude_hpa=1.0005 within 1s", Peak(1.0f), true},
      {"expect atom baro_peak magnitude_hpa=1.01 within 1s", Peak(1.0f), false},
      {"expect atom baro_peak magnitude_hpa=nan within 1s", Peak(std::nanf("")), true},
      {"expect atom baro_peak magnitude_hpa=0 within 1s", Peak(std::nanf("")), false},
      {"expect atom baro_peak magnitude_hpa=-0 within 1s", Peak(-0.0f), true},
      {"expect atom baro_enabled enabled=true within 1s", Peak(0, true), true},
      {"expect atom baro_enabled enabled=false within 1s", Peak(0, true), false},
      {"expect atom baro_enabled v2=1 within 1s", Peak(0, true), false},  // no such value
      {"expect atom 100047 within 1s", Peak(0, true), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ObservationLog::Matches(Expect(c.line), c.atom), c.matches) << c.line;
  }
}

TEST(ObservationLogTest, EachEntryIsClaimedByOneExpectation) {
  ObservationLog log;
  log.AddAtom(Motion(1, 0, 1));
  log.AddAtom(Motion(2, 0, 1));
  EXPECT_TRUE(log.Check(Expect("expect 2 atom motion within 0ms")).held);
  // Both are claimed: a third is not there.
  const auto again = log.Check(Expect("expect atom motion within 0ms"));
  EXPECT_FALSE(again.held);
  EXPECT_EQ(again.detail, "saw 0 matching");
  log.AddAtom(Motion(3, 0, 1));
  EXPECT_TRUE(log.Check(Expect("expect atom motion state=3 within 0ms")).held);
}

TEST(ObservationLogTest, NoAndExactlyCountEveryUnclaimedMatchWheneverItArrived) {
  ObservationLog log;
  log.AddHostMessage("drop_detect", 1);
  log.AddHostMessage("drop_detect", 1);  // a second enable, just after the first
  log.AddAtom(Peak(1.0f));
  EXPECT_TRUE(log.Check(Expect("expect drop_detect received enable within 0ms")).held);
  // The second one arrived before the first expectation ended; it still counts.
  EXPECT_FALSE(log.Check(Expect("expect no drop_detect received enable for 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect no atom baro_peak for 0ms")).held);
  log.AddAtom(Peak(2.0f));
  EXPECT_FALSE(log.Check(Expect("expect exactly 1 atom baro_peak for 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect exactly 2 atom baro_peak for 0ms")).held);
  // Claimed by "exactly": nothing is left.
  EXPECT_TRUE(log.Check(Expect("expect no atom baro_peak for 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect atom baro_peak within 0ms")).held);
}

TEST(ObservationLogTest, ConnectionsAndDropsAreSubjectsOfTheirOwn) {
  ObservationLog log;
  log.AddConnection();
  log.AddHostMessage("ar_bridge", 0);
  log.AddDropped();
  log.AddConnection();
  EXPECT_FALSE(log.Check(Expect("expect 3 connections within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect exactly 2 connections for 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect ar_bridge received enable within 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect 2 dropped within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect dropped within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect no dropped for 0ms")).held);
}

// A long run keeps only what may still be claimed: claimed entries go at
// once, and Forget() drops the rest, after which only new arrivals count.
TEST(ObservationLogTest, ClaimedAndForgottenEntriesAreNotKept) {
  ObservationLog log;
  for (int i = 0; i < 5; ++i) log.AddAtom(Motion(i, 0, 1));
  log.AddHostMessage("drop_detect", 1);
  ASSERT_TRUE(log.Check(Expect("expect 3 atom motion within 0ms")).held);
  EXPECT_EQ(log.size(), 3u);
  // The first three were claimed; the fourth is the first unclaimed one.
  EXPECT_TRUE(log.Check(Expect("expect atom motion state=3 within 0ms")).held);
  log.Forget();
  EXPECT_EQ(log.size(), 0u);
  EXPECT_TRUE(log.Check(Expect("expect no atom motion for 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect no drop_detect received enable for 0ms")).held);
  log.AddAtom(Motion(9, 0, 1));
  EXPECT_TRUE(log.Check(Expect("expect atom motion state=9 within 0ms")).held);
}

TEST(ObservationLogTest, WaitsEndWhenEnoughArrive) {
  ObservationLog log;
  std::thread producer([&] {
    log.AddHostMessage("ar_bridge", 0);
    log.AddHostMessage("ar_bridge", 0);
  });
  // The window is long; the check returns as soon as both have arrived.
  EXPECT_TRUE(log.Check(Expect("expect 2 ar_bridge received enable within 60s")).held);
  producer.join();
  EXPECT_FALSE(log.Check(Expect("expect ar_bridge received disable within 10ms")).held);
}

TEST(ObservationLogTest, NoFailsAtTheFirstMatchWithoutWaitingOutTheWindow) {
  ObservationLog log;
  log.AddAtom(Motion(1, 0, 1));
  EXPECT_FALSE(log.Check(Expect("expect no atom motion for 60s")).held);
}

}  // namespace
}  // namespace sim
}  // namespace kova
