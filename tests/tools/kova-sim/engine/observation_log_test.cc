// How expectations are checked against what arrived: claiming, windows and
// value matching.
#include "tools/kova-sim/engine/observation_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace engine {
namespace {

using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;

// Runs the line through the real scenario parser, so the tests also depend on its grammar and its
// atom names. The line comes last in the scenario, hence its step is at the back. A line that the
// parser refuses fails the calling test with the parser's first error.
Expectation Expect(const std::string& line) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(ScenarioParser::Parse("spawn\n" + line, "t", TransportKind::kHal, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  return scenario.steps.back().expect;
}

// The order of the values matters: expect lines name them (state, detail), but they are matched by
// position. The detail is a 64-bit value, unlike its neighbours.
VendorAtom Motion(int state, int64_t detail, int wakeups) {
  VendorAtom atom;
  atom.atomId = 100248;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(state),
                 VendorAtomValue::make<VendorAtomValue::longValue>(detail),
                 VendorAtomValue::make<VendorAtomValue::intValue>(wakeups)};
  return atom;
}

// The flag selects another atom, not just another value: with it the ID is that of baro_enabled,
// the only value is true and the magnitude is ignored.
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

// Integers must be equal, so 3.5 does not match 3, and 9007199254740992 (2 to the power of 53)
// must match as a 64-bit value. Floats have a tolerance: 1.0005 matches 1.0, but 1.01 does not.
// NaN is unequal to itself under ==, so an expected nan needs a rule of its own; it must match
// NaN, while 0 must not.
TEST(ObservationLogTest, ValuesMatchByKind) {
  const struct {
    std::string line;
    VendorAtom atom;
    bool matches;
  } cases[] = {
      {"expect atom motion state=3 detail=5 within 1s", Motion(3, 5, 1), true},
      {"expect atom motion state=3 detail=6 within 1s", Motion(3, 5, 1), false},
      {"expect atom motion state=3.5 within 1s", Motion(3, 5, 1), false},
      {"expect atom motion detail=9007199254740992 within 1s", Motion(0, 9007199254740992, 1),
       true},
      {"expect atom baro_peak magnitude_hpa=1.0005 within 1s", Peak(1.0f), true},
      {"expect atom baro_peak magnitude_hpa=1.01 within 1s", Peak(1.0f), false},
      {"expect atom baro_peak magnitude_hpa=nan within 1s", Peak(std::nanf("")), true},
      {"expect atom baro_peak magnitude_hpa=0 within 1s", Peak(std::nanf("")), false},
      {"expect atom baro_peak magnitude_hpa=-0 within 1s", Peak(-0.0f), true},
      {"expect atom baro_enabled enabled=true within 1s", Peak(0, true), true},
      {"expect atom baro_enabled enabled=false within 1s", Peak(0, true), false},
      {"expect atom 100047 within 1s", Peak(0, true), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ObservationLog::Matches(Expect(c.line), c.atom), c.matches) << c.line;
  }
  // A value that the atom does not have never matches (the parser refuses it
  // for the atoms that it knows).
  Expectation beyond = Expect("expect atom baro_enabled within 1s");
  // The name v2 counts from one and the index from zero, so index 1 lies just past this atom's
  // single value. The field is added by hand to get around the parser's refusal.
  beyond.fields.push_back(FieldMatch{"v2", 1, "1"});
  EXPECT_FALSE(ObservationLog::Matches(beyond, Peak(0, true)));
}

TEST(ObservationLogTest, EachEntryIsClaimedByOneExpectation) {
  ObservationLog log;
  log.AddAtom(Motion(1, 0, 1));
  log.AddAtom(Motion(2, 0, 1));
  // A window of 0ms still sees what arrived before the check. The second argument is the scenario
  // line that the claims are recorded under, and it comes back in the detail below.
  EXPECT_TRUE(log.Check(Expect("expect 2 atom motion within 0ms"), 7).held);
  // Both are claimed: a third is not there.
  const auto again = log.Check(Expect("expect atom motion within 0ms"), 8);
  EXPECT_FALSE(again.held);
  EXPECT_EQ(again.detail,
            "saw 0 matching; no unclaimed motion atom arrived; matches already claimed by "
            "earlier expect lines: 2 by line 7");
  // Earlier claims bind only the entries they took, so a new arrival can be claimed again.
  log.AddAtom(Motion(3, 0, 1));
  EXPECT_TRUE(log.Check(Expect("expect atom motion state=3 within 0ms")).held);
}

TEST(ObservationLogTest, NoAndExactlyCountEveryUnclaimedMatchWheneverItArrived) {
  ObservationLog log;
  // The message type that means enable depends on the nanoapp: 1 for drop_detect, but 0 for
  // ar_bridge in the tests below.
  log.AddHostMessage("drop_detect", 1);
  log.AddHostMessage("drop_detect", 1);  // a second enable, just after the first
  log.AddAtom(Peak(1.0f));
  // Without a count the expectation claims one entry, which leaves the second enable for the next
  // check to find.
  EXPECT_TRUE(log.Check(Expect("expect drop_detect received enable within 0ms")).held);
  // The second one arrived before the first expectation ended; it still counts.
  EXPECT_FALSE(log.Check(Expect("expect no drop_detect received enable for 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect no atom baro_peak for 0ms")).held);
  // The failed check above claimed nothing, so the first peak still counts and there are now two.
  log.AddAtom(Peak(2.0f));
  EXPECT_FALSE(log.Check(Expect("expect exactly 1 atom baro_peak for 0ms")).held);
  // This can hold only because the failed "exactly 1" before it left both peaks unclaimed.
  EXPECT_TRUE(log.Check(Expect("expect exactly 2 atom baro_peak for 0ms")).held);
  // Claimed by "exactly": nothing is left.
  EXPECT_TRUE(log.Check(Expect("expect no atom baro_peak for 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect atom baro_peak within 0ms")).held);
}

TEST(ObservationLogTest, ConnectionsDropsAndRefusalsAreSubjectsOfTheirOwn) {
  ObservationLog log;
  log.AddConnection();
  log.AddHostMessage("ar_bridge", 0);
  log.AddDropped();
  log.AddRefused();
  log.AddRefused();
  log.AddConnection();
  EXPECT_FALSE(log.Check(Expect("expect 3 connections within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect exactly 2 connections for 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect ar_bridge received enable within 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect 2 dropped within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect dropped within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect no dropped for 0ms")).held);
  EXPECT_FALSE(log.Check(Expect("expect 3 refused within 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect exactly 2 refused for 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect no refused for 0ms")).held);
}

// What arrives and the scenario's steps as they start, in order: "+NAME"
// adds an entry (connection, enable: drop_detect's), "?LINE" checks the
// expectation of that line (1 for held, 0 for failed); any other number
// starts that line's step.
std::vector<std::string> Play(const std::string& text, const std::vector<std::string>& script) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(ScenarioParser::Parse(text, "s", TransportKind::kHal, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  const auto step_of = [&](int line) -> const Step& {
    for (const Step& step : scenario.steps) {
      if (step.line == line) return step;
    }
    ADD_FAILURE() << "no step on line " << line;
    return scenario.steps[0];
  };
  ObservationLog log;
  std::vector<std::string> results;
  for (const std::string& item : script) {
    if (item == "+connection") {
      log.AddConnection();
    } else if (item == "+enable") {
      log.AddHostMessage("drop_detect", 1);
    } else if (item[0] == '?') {
      const Step& step = step_of(std::stoi(item.substr(1)));
      log.StepStarting(step);
      const ObservationLog::Result result = log.Check(step.expect, step.line);
      results.push_back(result.held ? "held" : "failed: " + result.detail);
    } else {
      log.StepStarting(step_of(std::stoi(item)));
    }
  }
  return results;
}

// An expectation counts only what arrived since the steps that it follows
// began: what an earlier step caused and no expectation claimed before the
// next steps started is no match for the expectations after those steps.
TEST(ObservationLogTest, AnExpectationCountsOnlyWhatArrivedSinceTheStepsThatItFollows) {
  const std::string text =
      "spawn\n"                                          // 1
      "create structural_health\n"                       // 2
      "expect drop_detect received enable within 0ms\n"  // 3
      "hal die\n"                                        // 4
      "expect no connection for 0ms\n"                   // 5
      "hal return\n"                                     // 6
      "expect connection within 0ms\n"                   // 7
      "wait 1s\n"                                        // 8
      "expect connection within 0ms\n";                  // 9
  const struct {
    std::vector<std::string> script;
    std::vector<std::string> results;
  } cases[] = {
      // The start-up connection, which no line claimed, is neither a
      // connection after the HAL died nor the reconnection.
      {{"1", "+connection", "+enable", "2", "?3", "4", "?5", "6", "?7", "+connection", "?7"},
       {"held", "held",
        "failed: saw 0 matching; earlier matches, set aside when a step after expect lines "
        "began: 1 before line 4 (hal die)",
        "held"}},
      // What the first steps caused counts, whichever of them it followed.
      {{"1", "2", "+enable", "?3"}, {"held"}},
      // The line is drawn where the first step after the expect lines
      // starts: what arrives during a wait after them counts for the next.
      {{"6", "?7", "8", "+connection", "?9"}, {"failed: saw 0 matching", "held"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Play(text, c.script), c.results);
}

// A long run keeps only what may still be claimed: claimed entries go at
// once, and Forget() drops the rest, after which only new arrivals count.
TEST(ObservationLogTest, ClaimedAndForgottenEntriesAreNotKept) {
  ObservationLog log;
  for (int i = 0; i < 5; ++i) log.AddAtom(Motion(i, 0, 1));
  log.AddHostMessage("drop_detect", 1);
  // Entries are claimed in order of arrival, so this takes states 0, 1 and 2. Of the six entries,
  // states 3 and 4 and the host message remain.
  ASSERT_TRUE(log.Check(Expect("expect 3 atom motion within 0ms")).held);
  EXPECT_EQ(log.size(), 3u);
  // The first three were claimed; the fourth is the first unclaimed one.
  EXPECT_TRUE(log.Check(Expect("expect atom motion state=3 within 0ms")).held);
  // State 4 and the enable message are still unclaimed here, so the two "no" checks below would
  // fail if Forget() kept them.
  log.Forget();
  EXPECT_EQ(log.size(), 0u);
  EXPECT_TRUE(log.Check(Expect("expect no atom motion for 0ms")).held);
  EXPECT_TRUE(log.Check(Expect("expect no drop_detect received enable for 0ms")).held);
  log.AddAtom(Motion(9, 0, 1));
  EXPECT_TRUE(log.Check(Expect("expect atom motion state=9 within 0ms")).held);
}

// A drop atom with its first five values (confidence, accel_peak_mg,
// free_fall_ms, pitch, roll).
VendorAtom Drop(int confidence, int peak, int free_fall_ms, float pitch) {
  VendorAtom atom;
  atom.atomId = 100031;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(confidence),
                 VendorAtomValue::make<VendorAtomValue::intValue>(peak),
                 VendorAtomValue::make<VendorAtomValue::intValue>(free_fall_ms),
                 VendorAtomValue::make<VendorAtomValue::floatValue>(pitch),
                 VendorAtomValue::make<VendorAtomValue::floatValue>(0.0f)};
  return atom;
}

// An atom that kova-sim has no names for, with one value.
VendorAtom Unknown(int32_t id, int value) {
  VendorAtom atom;
  atom.atomId = id;
  // With no names for the atom, an expect line addresses this value by its position, as v1.
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(value)};
  return atom;
}

// A failed expectation names the closest atoms of its ID (fewest differing
// values, each with both values) and the matches that earlier lines claimed.
TEST(ObservationLogTest, FailuresNameTheClosestAtomsAndEarlierClaims) {
  // The distance of an atom is the number of expected values that it misses. In "the fewest
  // differences win" the first atom misses all four and the second only three, since its
  // accel_peak_mg agrees, so only the second is described. Atoms at the same distance are listed
  // in order of arrival.
  const struct {
    std::string name;
    std::vector<VendorAtom> arrived;
    std::vector<std::string> claims;  // expectations that run first, lines 10, 11...
    std::string expect;
    // Compared as a whole, so a change to the wording of the log's details must be made here too.
    std::string detail;
  } cases[] = {
      {"one value differs",
       {Drop(20, 7653, 500, -90), Drop(50, 100, 1, 3)},
       {},
       "expect atom drop confidence=50 free_fall_ms=500 within 0ms",
       "saw 0 matching; closest of 2 unclaimed drop atoms (1 value differs): "
       "{confidence=20 (expected 50)}, {free_fall_ms=1 (expected 500)}"},
      {"the fewest differences win",
       {Drop(20, 1, 2, 3), Drop(49, 7653, 400, -90.5f)},
       {},
       "expect atom drop confidence=50 accel_peak_mg=7653 free_fall_ms=500 pitch=-90 within 0ms",
       "saw 0 matching; closest of 2 unclaimed drop atoms (3 values differ): "
       "{confidence=49 (expected 50), free_fall_ms=400 (expected 500), pitch=-90.5 (expected "
       "-90)}"},
      {"at most three shown",
       {Drop(1, 0, 0, 0), Drop(2, 0, 0, 0), Drop(3, 0, 0, 0), Drop(4, 0, 0, 0), Drop(5, 0, 0, 0)},
       {},
       "expect atom drop confidence=9 within 0ms",
       "saw 0 matching; closest of 5 unclaimed drop atoms (1 value differs): "
       "{confidence=1 (expected 9)}, {confidence=2 (expected 9)}, {confidence=3 (expected 9)} "
       "and 2 more"},
      {"a value the atom lacks",
       {Unknown(123, 7)},
       {},
       "expect atom 123 v1=7 v3=1 within 0ms",
       "saw 0 matching; closest of 1 unclaimed atom 123 (1 value differs): {v3 missing "
       "(expected 1)}"},
      {"none of the ID",
       {Motion(3, 0, 1)},
       {},
       "expect atom drop within 0ms",
       "saw 0 matching; no unclaimed drop atom arrived"},
      {"claimed by earlier lines",
       {Drop(50, 1, 1, 0), Drop(50, 2, 1, 0), Drop(50, 3, 1, 0), Drop(20, 4, 1, 0)},
       {"expect atom drop accel_peak_mg=1 within 0ms",
        "expect 2 atom drop confidence=50 within 0ms"},
       "expect atom drop confidence=50 within 0ms",
       "saw 0 matching; closest of 1 unclaimed drop atom (1 value differs): {confidence=20 "
       "(expected 50)}; matches already claimed by earlier expect lines: 1 by line 10, 2 by "
       "line 11"},
      {"fewer than wanted",
       {Drop(50, 1, 1, 0), Drop(20, 2, 1, 0)},
       {},
       "expect 2 atom drop confidence=50 within 0ms",
       "saw 1 matching; closest of 2 unclaimed drop atoms (1 value differs): {confidence=20 "
       "(expected 50)}"},
      {"a host message claimed before",
       {},
       {"expect drop_detect received enable within 0ms"},
       "expect drop_detect received enable within 0ms",
       "saw 0 matching; matches already claimed by earlier expect lines: 1 by line 10"},
      {"too many for exactly: the count says it",
       {Drop(50, 1, 1, 0), Drop(50, 1, 1, 0)},
       {},
       "expect exactly 1 atom drop for 0ms",
       "saw 2 matching"},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty log, so neither arrivals nor claims carry over from the case
    // before.
    ObservationLog log;
    for (const VendorAtom& atom : c.arrived) log.AddAtom(atom);
    // The table holds atoms only, so the case that needs a host message is recognized by its name;
    // renaming the case must change this line as well.
    if (c.name == "a host message claimed before") log.AddHostMessage("drop_detect", 1);
    int line = 10;
    for (const std::string& claim : c.claims) {
      // A claim that does not hold ends the test, because the detail expected afterwards names the
      // lines of these claims.
      ASSERT_TRUE(log.Check(Expect(claim), line++).held) << c.name << ": " << claim;
    }
    const ObservationLog::Result result = log.Check(Expect(c.expect), 20);
    EXPECT_FALSE(result.held) << c.name;
    EXPECT_EQ(result.detail, c.detail) << c.name;
  }
}

// The claimed entries remembered for details are few, and go with Forget().
TEST(ObservationLogTest, ClaimsAreRememberedBoundedAndForgotten) {
  ObservationLog log;
  const size_t claims = ObservationLog::kClaimedKept + 5;
  for (size_t i = 0; i < claims; ++i) {
    log.AddAtom(Motion(1, 0, 1));
    // Each atom is claimed right after it arrives, under line i + 1, so every line holds exactly
    // one claim.
    ASSERT_TRUE(log.Check(Expect("expect atom motion within 0ms"), static_cast<int>(i + 1)).held);
  }
  // Only the last kClaimedKept claims (lines 6 on) are remembered.
  EXPECT_EQ(
      log.Check(Expect("expect atom motion within 0ms"), 100).detail,
      "saw 0 matching; no unclaimed motion atom arrived; matches already claimed by "
      "earlier expect lines: " +
          [&] {
            std::string text;
            for (size_t line = 6; line <= claims; ++line) {
              text += (text.empty() ? "" : ", ") + std::string("1 by line ") + std::to_string(line);
            }
            return text;
          }());
  log.Forget();
  // The part about earlier claims is gone from the detail: Forget() drops the remembered claims
  // along with the unclaimed entries.
  EXPECT_EQ(log.Check(Expect("expect atom motion within 0ms"), 101).detail,
            "saw 0 matching; no unclaimed motion atom arrived");
}

// What the log holds is counted in heap bytes, and Forget() gives it back.
TEST(ObservationLogTest, ForgetReleasesWhatTheRecordHeld) {
  ObservationLog log;
  const size_t empty = log.RecordBytes();
  EXPECT_EQ(empty, 0u);
  for (int i = 0; i < 1000; ++i) log.AddAtom(Drop(i, 0, 0, 0));
  const size_t full = log.RecordBytes();
  // Each atom holds at least its values' block.
  EXPECT_GE(full, 1000 * 5 * sizeof(VendorAtomValue));
  log.Forget();
  // The figure must return to exactly 0, not merely shrink.
  EXPECT_EQ(log.RecordBytes(), 0u);
  EXPECT_EQ(log.size(), 0u);
}

TEST(ObservationLogTest, WaitsEndWhenEnoughArrive) {
  ObservationLog log;
  // The thread may add its messages before or during the check; both orders must hold, because
  // entries that are already there count as well.
  std::thread producer([&] {
    log.AddHostMessage("ar_bridge", 0);
    log.AddHostMessage("ar_bridge", 0);
  });
  // The window is long; the check returns as soon as both have arrived.
  EXPECT_TRUE(log.Check(Expect("expect 2 ar_bridge received enable within 60s")).held);
  // The thread uses the log by reference, so it must end before the log goes out of scope. Joining
  // here also means that nothing more can arrive during the next check, which runs out its 10ms
  // without a match.
  producer.join();
  EXPECT_FALSE(log.Check(Expect("expect ar_bridge received disable within 10ms")).held);
}

TEST(ObservationLogTest, NoFailsAtTheFirstMatchWithoutWaitingOutTheWindow) {
  ObservationLog log;
  // The atom is there before the check starts. One match already decides a "no" expectation, as no
  // later arrival can undo it, so the 60s need not pass.
  log.AddAtom(Motion(1, 0, 1));
  EXPECT_FALSE(log.Check(Expect("expect no atom motion for 60s")).held);
}

}  // namespace
}  // namespace engine
}  // namespace kova
