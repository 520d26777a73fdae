// The plan of --check: every step once with its line and resolved values,
// repeat blocks as their counts around their steps (never unrolled), and the
// counts of what a run would carry out.
#include "tools/kova-sim/scenario_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace simdevice {
namespace {

// Parses `text` under the name "p.scenario", which the plans then show. A parse error is an EXPECT
// failure with the first message, not an ASSERT, since ASSERT returns no value and can't be used
// in a function that returns one; the test goes on with whatever `scenario` holds.
engine::Scenario Parsed(const std::string& text,
                        const engine::ScenarioParser::Parameters& overrides = {},
                        engine::TransportKind transport = engine::TransportKind::kHal) {
  engine::Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(
      engine::ScenarioParser::Parse(text, "p.scenario", transport, overrides, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  return scenario;
}

// The numbers at the right are the line numbers that the plans must report. Six of the lines are
// steps (2, 4, 6, 8, 10 and 11), two of them expectations; `param`, `repeat` and `end` aren't
// counted as steps.
constexpr const char* kNested =
    "param cycles=2\n"                           // 1
    "spawn callers=3\n"                          // 2
    "repeat $cycles\n"                           // 3
    "  wait 1.5s\n"                              // 4
    "  repeat 1000\n"                            // 5
    "    drop_detect drop v2 accel=0,75,0\n"     // 6
    "  end\n"                                    // 7
    "  expect 3 atom drop within 2s\n"           // 8
    "end\n"                                      // 9
    "at 30s expect atoms accounted within 5s\n"  // 10
    "stats stall 4s\n";                          // 11

TEST(ScenarioPlanTest, TextShowsBlocksAsCountsWithResolvedValues) {
  // The override replaces the file's cycles=2, so 7 must show up in the heading, in the outer
  // block and in the totals.
  const std::vector<std::string> lines =
      ScenarioPlan::Text(Parsed(kNested, {{"cycles", "7"}}), engine::TransportKind::kHal);
  const std::vector<std::string> expected = {
      "plan: p.scenario, hal transport, cycles=7",
      "  line 2: spawn callers=3 (3 callers)",
      "  line 3: repeat 7 times:",
      "    line 4: wait 1.5s (duration 1500 ms)",
      "    line 5: repeat 1000 times:",
      "      line 6: drop_detect drop v2 accel=0,75,0 (type 6, 20 payload bytes)",
      "    end of repeat (line 5)",
      "    line 8: expect 3 atom drop within 2s (window 2000 ms)",
      "  end of repeat (line 3)",
      "  line 10: at 30s expect atoms accounted within 5s (at 30.000 s, window 5000 ms)",
      "  line 11: stats stall 4s (duration 4000 ms)",
      // Run: 1 + 7 * (1 + 1000 + 1) + 1 + 1; checked: 7 + 1.
      "plan: 6 steps, 7017 to run, 2 expectations, 8 to check",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ScenarioPlanTest, JsonHoldsTheSameAsOneEvent) {
  // No override here, so the file's cycles=2 holds: 1 + 2 * 1002 + 2 = 2007 steps to run, and 2 *
  // 1 + 1 = 3 expectations.
  const Json event = ScenarioPlan::Event(Parsed(kNested), engine::TransportKind::kHal);
  EXPECT_EQ(event["event"], "plan");
  EXPECT_EQ(event["file"], "p.scenario");
  EXPECT_EQ(event["transport"], "hal");
  EXPECT_EQ(event["parameters"], Json::parse(R"({"cycles":2})"));
  EXPECT_EQ(event["steps"], 6);
  EXPECT_EQ(event["steps_to_run"], 1 + 2 * 1002 + 2);
  EXPECT_EQ(event["expectations"], 2);
  EXPECT_EQ(event["expectations_to_run"], 3);
  const Json& items = event["items"];
  ASSERT_EQ(items.size(), 4u);
  // Comparing the whole object also shows that a step carries no fields beyond those that apply to
  // it.
  EXPECT_EQ(items[0], Json::parse(R"({"line":2,"step":"spawn callers=3","callers":3})"));
  EXPECT_EQ(items[1]["line"], 3);
  EXPECT_EQ(items[1]["repeat"], 2);
  ASSERT_EQ(items[1]["items"].size(), 3u);
  EXPECT_EQ(items[1]["items"][0],
            Json::parse(R"({"line":4,"step":"wait 1.5s","duration_ms":1500})"));
  EXPECT_EQ(items[1]["items"][1]["repeat"], 1000);
  // One item although it runs 1000 times: the count stands beside the step and doesn't multiply
  // it.
  EXPECT_EQ(items[1]["items"][1]["items"].size(), 1u);
  EXPECT_EQ(items[1]["items"][1]["items"][0]["message_type"], 6);
  EXPECT_EQ(items[1]["items"][2]["window_ms"], 2000);
  // JSON gives the time in whole milliseconds, where the text form prints "30.000 s".
  EXPECT_EQ(items[2]["at_ms"], 30000);
  EXPECT_EQ(items[2]["window_ms"], 5000);
  // Fields in the order written, as every event of kova-sim's.
  std::vector<std::string> keys;
  // The expected order isn't alphabetical ("transport" comes before "parameters"), so a JSON type
  // that sorts its keys would fail here.
  for (const auto& item : event.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "file", "transport", "parameters", "steps",
                                            "steps_to_run", "expectations", "expectations_to_run",
                                            "items"}));
}

// Blocks nested deep enough to overflow a count say so with the largest one.
TEST(ScenarioPlanTest, CountsSaturate) {
  // Four blocks of 100000 make 10^20 runs of the wait, above the 64-bit maximum of about 1.8 *
  // 10^19; three would make 10^15 and still fit. The count must stop at the maximum rather than
  // wrap round to a small, believable number.
  const Json event = ScenarioPlan::Event(
      Parsed("spawn\nrepeat 100000\nrepeat 100000\nrepeat 100000\nrepeat 100000\n"
             "wait 1ms\nend\nend\nend\nend\n"),
      engine::TransportKind::kHal);
  EXPECT_EQ(event["steps_to_run"], UINT64_MAX);
}

// The values resolved for each kind of step that has some.
TEST(ScenarioPlanTest, ResolvedValues) {
  const struct {
    const char* line;
    // The text that follows the step on its plan line, with its leading space. The payload is
    // written in hex, so 0102 is 2 bytes.
    const char* resolved;  // "" for none
  } cases[] = {
      {"wait 250ms", " (duration 250 ms)"},
      {"stats slow 20ms", " (duration 20 ms)"},
      {"stats failing on", ""},
      {"hal slow 1s", " (duration 1000 ms)"},
      {"hal die", ""},
      {"expect no atom drop for 300ms", " (window 300 ms)"},
      {"expect idle within 2s", " (window 2000 ms)"},
      {"inject recv errno=ECONNRESET rate=0.5 for 700ms", " (duration 700 ms)"},
      {"inject recv off", ""},
      {"ip_health raw type=9 payload=0102", " (type 9, 2 payload bytes)"},
      {"at 1.25s display off", " (at 1.250 s)"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines =
        ScenarioPlan::Text(Parsed(std::string("spawn\n") + c.line), engine::TransportKind::kHal);
    ASSERT_EQ(lines.size(), 4u) << c.line;
    EXPECT_EQ(lines[2], std::string("  line 2: ") + c.line + c.resolved);
  }
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
