// When a scenario's steps start, and which of them say that they start late:
// an `at` step whose time had passed, or a step behind one that took longer
// than it asks for itself.
#include "tools/kova-sim/engine/step_timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace engine {
namespace {

using std::chrono::milliseconds;
using Clock = StepTimeline::Clock;

std::vector<Step> StepsOf(const std::string& text) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(ScenarioParser::Parse(text, "t.scenario", TransportKind::kHal, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  return scenario.steps;
}

TEST(StepTimelineTest, StepsSayWhenTheyStartLate) {
  const std::vector<Step> steps = StepsOf(
      "spawn\n"                             // line 1
      "wait 1s\n"                           // 2
      "expect atom drop within 2s\n"        // 3
      "at 5s display off\n"                 // 4
      "drop_detect drop v2 accel=0,75,0\n"  // 5
      "at 6s display on\n"                  // 6
      "at 6.2s display off\n"               // 7
      "settle within 3s\n"                  // 8
      "forget\n");                          // 9
  const Clock::time_point start{};
  const auto at = [&](int ms) { return start + milliseconds(ms); };
  const struct {
    int now;       // when the step before it has ended
    int startsAt;  // when the step starts
    std::string note;
  } expected[] = {
      {0, 0, ""},
      // The spawn took 100 ms: not more than the margin.
      {100, 100, ""},
      // The wait of 1 s took 1.1 s.
      {1200, 1200, ""},
      // The expectation used its whole window and more; the `at` time is
      // still ahead.
      {3400, 5000, ""},
      // The display step took 150 ms beyond nothing.
      {5150, 5150,
       "line 5 (drop_detect drop v2 accel=0,75,0) starts 0.150 s late: line 4 (at 5s display "
       "off) took 0.150 s"},
      // The nanoapp's event waited 1.1 s for its handover: the `at` time had
      // passed.
      {6250, 6250,
       "line 6 (at 6s display on) starts 0.250 s late: its time had passed (line 5 "
       "(drop_detect drop v2 accel=0,75,0) took 1.100 s)"},
      // Within the margin of its time.
      {6300, 6300, ""},
      {6350, 6350, ""},
      // A settle may take its bound.
      {9300, 9300, ""},
  };
  StepTimeline timeline(start);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const StepTimeline::Start next = timeline.Next(steps[i], "", at(expected[i].now));
    EXPECT_EQ(next.at, at(expected[i].startsAt)) << "line " << steps[i].line;
    EXPECT_EQ(next.note.value_or(""), expected[i].note) << "line " << steps[i].line;
  }
}

TEST(StepTimelineTest, ANoteNamesThePassOfARepeatedStep) {
  const std::vector<Step> steps = StepsOf("spawn\nrepeat 3\n  hal die\nend\n");
  StepTimeline timeline(Clock::time_point{});
  timeline.Next(steps[0], "", Clock::time_point{});
  timeline.Next(steps[1], "repeat 1/3", Clock::time_point{});
  const StepTimeline::Start next =
      timeline.Next(steps[1], "repeat 2/3", Clock::time_point{} + milliseconds(400));
  EXPECT_EQ(next.note.value_or(""),
            "line 3 (hal die, repeat 2/3) starts 0.400 s late: line 3 (hal die) took 0.400 s");
}

TEST(StepTimelineTest, StepsThatWaitByTheirOwnWordsHaveTheirAllowance) {
  const std::vector<Step> steps = StepsOf(
      "spawn\nwait 250ms\nexpect no atom drop for 2s\nexpect idle within 3s\nsettle\nresources "
      "mark\n"
      "hal die\nforget\nadvance 12h\n");
  // An advance moves the clocks by its duration: the step after it is not late for that.
  const milliseconds allowances[] = {
      milliseconds(0),    milliseconds(250),   milliseconds(2000),
      milliseconds(3000), milliseconds(10000), milliseconds(10000),
      milliseconds(0),    milliseconds(0),     std::chrono::hours(12)};
  ASSERT_EQ(steps.size(), std::size(allowances));
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(StepTimeline::Allowance(steps[i]), allowances[i]) << steps[i].source;
  }
}

}  // namespace
}  // namespace engine
}  // namespace kova
