// The scenario format: what each kind of line becomes, and that every bad
// line is refused with its file, line number and reason.
#include "sim/scenario_parser.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "sim/nanoapp_payloads.h"

namespace kova {
namespace sim {
namespace {

using std::chrono::milliseconds;

Scenario ParseOk(const std::string& text, TransportKind transport = TransportKind::kHal) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(ScenarioParser::Parse("spawn\n" + text, "t.scenario", transport, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  return scenario;
}

// The one error of a scenario made of `spawn` and `line` (line 2).
std::string ErrorOf(const std::string& line, TransportKind transport = TransportKind::kHal) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_FALSE(ScenarioParser::Parse("spawn\n" + line + "\n", "t.scenario", transport, &scenario,
                                     &errors))
      << line;
  // Any other number of errors comes back as a text with the count. It lacks the file and line
  // prefix that callers look for, so their checks fail and print it.
  return errors.size() == 1 ? errors[0] : "errors: " + std::to_string(errors.size());
}

TEST(ScenarioParserTest, StepsKeepTheirTimeSourceAndKind) {
  const Scenario scenario = ParseOk(
      "# a comment\n"
      "\n"
      "at 1.5s   display off   # trailing comment\n"
      "wait 250ms\n"
      "display text \"On \\\"x\\\"\\n\"\n"
      "stats slow 20ms\n"
      "spawn callers=4\n"
      "create structural_health\n"
      "hal die\n"
      "at 2s hub restart\n");
  // The added spawn plus eight steps. The comment line and the empty line make no step.
  ASSERT_EQ(scenario.steps.size(), 9u);
  const Step& display = scenario.steps[1];
  EXPECT_EQ(display.line, 4);
  EXPECT_EQ(display.file, "t.scenario");
  // The source is the line tidied up, with runs of spaces made one and the trailing comment cut
  // off.
  EXPECT_EQ(display.source, "at 1.5s display off");
  EXPECT_EQ(display.at, milliseconds(1500));
  EXPECT_EQ(display.kind, Step::Kind::kDisplay);
  // The bare word "off" is turned into the full display text, with its newline.
  EXPECT_EQ(display.text, "Off\n");
  EXPECT_EQ(scenario.steps[2].duration, milliseconds(250));
  EXPECT_EQ(scenario.steps[3].text, "On \"x\"\n");
  // Inside quotes the source keeps the escapes as they were written, while the step's text above
  // holds the decoded characters.
  EXPECT_EQ(scenario.steps[3].source, "display text \"On \\\"x\\\"\\n\"");
  EXPECT_EQ(scenario.steps[4].duration, milliseconds(20));
  // Spawn may appear again later in a scenario. Its callers argument lands in the step's count.
  EXPECT_EQ(scenario.steps[5].count, 4u);
  EXPECT_EQ(scenario.steps[6].kind, Step::Kind::kCreate);
  EXPECT_EQ(scenario.steps[7].verb, "die");
  EXPECT_EQ(scenario.steps[8].kind, Step::Kind::kHubRestart);
}

TEST(ScenarioParserTest, NanoappEventsCarryTheirEncodedPayloads) {
  const Scenario scenario = ParseOk(
      "drop_detect drop v3 free_fall_ns=500000000 impact_ns=4000000 accel=0,75,0\n"
      "drop_detect drop v6 algorithm=3 size=64\n"
      "ip_health peak magnitude_hpa=1.0 duration_ms=100\n"
      "ar_bridge motion state=2 detail=-5 wakeups=30\n"
      "ar_bridge raw type=4 payload=0102ff\n"
      "ip_health peak magnitude_hpa=1 duration_ms=2 size=7\n");
  ASSERT_EQ(scenario.steps.size(), 7u);
  DropEventFields fields;
  // Only the arguments given on the line are set here; the other fields stay at their defaults on
  // both sides. The expected payload comes from the same encoder, so this checks how arguments
  // reach the fields, not the byte layout.
  fields.freeFallDurationNs = 500000000;
  fields.impactDurationNs = 4000000;
  fields.accel[0] = 0;
  fields.accel[1] = 75;
  fields.accel[2] = 0;
  // The message type follows from the payload version: v3 is sent as type 7, and v6 below as type
  // 10.
  EXPECT_EQ(scenario.steps[1].messageType, 7u);
  EXPECT_EQ(scenario.steps[1].payload, EncodeDropEvent(3, fields));
  EXPECT_EQ(scenario.steps[2].messageType, 10u);
  // The size argument sets the length of the payload in bytes, here 64 and in the last step 7.
  EXPECT_EQ(scenario.steps[2].payload.size(), 64u);
  EXPECT_EQ(scenario.steps[3].payload, EncodeBaroPeak(1.0f, 100.0f));
  EXPECT_EQ(scenario.steps[4].payload, EncodeMotionEvent(2, -5, 30));
  // A raw step skips the encoders: type and bytes are taken as given, and the hex digits 0102ff
  // become the three bytes 1, 2 and 255.
  EXPECT_TRUE(scenario.steps[5].raw);
  EXPECT_EQ(scenario.steps[5].messageType, 4u);
  EXPECT_EQ(scenario.steps[5].payload, (std::vector<uint8_t>{1, 2, 0xff}));
  EXPECT_EQ(scenario.steps[6].payload.size(), 7u);
}

TEST(ScenarioParserTest, ExpectationsName) {
  const Scenario scenario = ParseOk(
      "expect atom drop confidence=50 pitch=-90 v7=false within 2s\n"
      "expect 3 atom 100248 within 500ms\n"
      "expect no atom baro_peak for 1s\n"
      "expect exactly 1 drop_detect received enable for 1s\n"
      "expect ar_bridge received type=7 within 1s\n");
  ASSERT_EQ(scenario.steps.size(), 6u);
  const Expectation& drop = scenario.steps[1].expect;
  // With no quantity written, an expectation means at least one.
  EXPECT_EQ(drop.quantity, Expectation::Quantity::kAtLeast);
  EXPECT_EQ(drop.count, 1u);
  // An atom can be given by name, as "drop" here, or by number, as 100248 in the next line.
  EXPECT_EQ(drop.atomId, 100031);
  ASSERT_EQ(drop.fields.size(), 3u);
  // Field names become positions that count from 0: confidence is 0 and pitch is 3. The form vN
  // counts from 1, so v7 is position 6.
  EXPECT_EQ(drop.fields[0].index, 0u);
  EXPECT_EQ(drop.fields[1].index, 3u);
  EXPECT_EQ(drop.fields[2].index, 6u);
  EXPECT_EQ(drop.window, milliseconds(2000));
  EXPECT_EQ(scenario.steps[2].expect.count, 3u);
  EXPECT_EQ(scenario.steps[3].expect.quantity, Expectation::Quantity::kNone);
  EXPECT_EQ(scenario.steps[3].expect.atomId, 100047);
  const Expectation& enable = scenario.steps[4].expect;
  EXPECT_EQ(enable.quantity, Expectation::Quantity::kExactly);
  // A "received" line looks at messages that the host sent to the nanoapp, not at atoms.
  EXPECT_EQ(enable.subject, Expectation::Subject::kHostMessage);
  EXPECT_EQ(enable.nanoapp, "drop_detect");
  // The message name is looked up for that nanoapp: enable is type 1. The last line gives type=7
  // directly instead.
  EXPECT_EQ(enable.messageType, 1u);
  EXPECT_EQ(scenario.steps[5].expect.messageType, 7u);
}

TEST(ScenarioParserTest, BadLinesAreRefusedWithFileLineAndReason) {
  // The reason need only be a part of the error, so some rows give just its telling piece. Several
  // rows sit just past a limit: soft_drop=2147483648 is 2^31, one more than a signed 32-bit
  // integer holds, and payload=012 has an odd third digit.
  const struct {
    std::string line;
    std::string reason;
  } cases[] = {
      {"jump 3", "unknown step 'jump'"},
      {"wait 3", "'3' is not a duration"},
      {"wait 2h", "'2h' is not a duration"},
      {"wait -1s", "'-1s' is not a duration"},
      {"at 1s wait 2s", "'at' and 'wait' do not go together"},
      {"display dim", "usage: display on | off | lp | text"},
      {"display text On", "display text takes a quoted string"},
      {"display text \"On", "unterminated quoted string"},
      {"stats gone", "usage: stats up | absent | declared | slow DURATION"},
      {"spawn callers=0", "callers=0 is not 1..16"},
      {"create drop_detect", "only structural_health can be created"},
      {"drop_detect drop v7", "needs a payload version v2 to v6"},
      {"drop_detect drop v2 hinge=3", "hinge is not in drop event v2 (it starts in v4)"},
      {"drop_detect drop v5 accel=1,2", "accel=1,2 is not three numbers x,y,z"},
      {"drop_detect drop v5 accel=1,2,3,4", "accel=1,2,3,4 is not three numbers x,y,z"},
      {"drop_detect drop v5 accel=1,2,3,", "accel=1,2,3, is not three numbers x,y,z"},
      {"drop_detect drop v5 free_fall_ns=-1", "free_fall_ns=-1 is not an integer in range"},
      // White space before a minus sign: strtoull would read these as 2^64 - 1 and 1.
      {"drop_detect drop v5 free_fall_ns=\v-1", "free_fall_ns=\v-1 is not an integer in range"},
      {"ar_bridge raw type=\f-18446744073709551615", "is not an integer in range"},
      {"drop_detect drop v5 soft_drop=2147483648", "soft_drop=2147483648 is not an integer"},
      {"drop_detect drop v5 colour=red", "unknown argument colour for drop_detect drop"},
      {"drop_detect drop v5 jerk_peak=1 jerk_peak=2", "jerk_peak is given twice"},
      {"ip_health peak magnitude_hpa=1", "ip_health peak needs magnitude_hpa=HPA and duration_ms=MS"},
      {"ip_health peak magnitude_hpa=x duration_ms=1", "magnitude_hpa=x is not a number"},
      {"ip_health drop", "ip_health has no event 'drop'"},
      {"ar_bridge motion state=1", "ar_bridge motion needs state=N and wakeups=N"},
      {"ar_bridge raw payload=01", "ar_bridge raw needs type=N"},
      {"ar_bridge raw type=1 payload=0g", "payload has a character that is not a hex digit"},
      {"ar_bridge raw type=1 payload=012", "payload needs an even number of hex digits"},
      {"expect atom drop", "expect needs a subject and a window"},
      {"expect atom drop within soon", "'soon' is not a duration"},
      {"expect no atom drop within 1s", "'expect no' and 'expect exactly' watch a whole window"},
      {"expect atom drop for 1s", "'expect [N]' waits at most a time"},
      {"expect 0 atom drop within 1s", "a count of 0 is written 'expect no ...'"},
      {"expect atom drop wobble=3 within 1s", "atom 100031 has no value wobble"},
      {"expect atom drop pitch=high within 1s", "pitch=high: the value is not a number"},
      {"expect atom drop pitch= within 1s", "'pitch=' is not FIELD=VALUE"},
      {"expect phone received enable within 1s", "expect needs 'atom ...', 'connection' or a nanoapp"},
      {"expect ip_health received flush within 1s", "ip_health receives no message 'flush'"},
      {"expect ip_health got enable within 1s", "expect ip_health received MESSAGE"},
      {"daemon restart", "daemon restart needs --transport socket (this run uses hal)"},
      {"expect 2 connections made within 1s", "usage: expect [N | no | exactly N] connection(s)"},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.line);
    EXPECT_EQ(error.rfind("t.scenario:2: ", 0), 0u) << c.line << " -> " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " -> " << error;
  }
}

TEST(ScenarioParserTest, TransportStepsAreRefusedOnTheOtherTransport) {
  // The other half of the rule for daemon steps, which the table above checks on the HAL
  // transport.
  for (const std::string line : {"hal die", "hal return", "hub restart"}) {
    EXPECT_NE(ErrorOf(line, TransportKind::kSocket).find("needs --transport hal"), std::string::npos)
        << line;
  }
  // ParseOk does the checking itself, so its result is not needed.
  ParseOk("daemon restart\ndaemon stop\ndaemon start\n", TransportKind::kSocket);
}

TEST(ScenarioParserTest, WholeFileRules) {
  Scenario scenario;
  std::vector<std::string> errors;
  // Calls the parser directly, since the helpers would add the very spawn line whose absence is
  // tested.
  EXPECT_FALSE(ScenarioParser::Parse("wait 1s\n", "a.scenario", TransportKind::kHal, &scenario,
                                     &errors));
  ASSERT_EQ(errors.size(), 1u);
  // The fault lies in the whole file, so the message names the file without a line number.
  EXPECT_NE(errors[0].find("a.scenario: no spawn step"), std::string::npos);

  // Emptied before each parse, so that the number of errors below belongs to that parse alone.
  errors.clear();
  EXPECT_FALSE(ScenarioParser::Parse("spawn\nat 2s display on\nat 1s display off\nbogus\n",
                                     "b.scenario", TransportKind::kHal, &scenario, &errors));
  ASSERT_EQ(errors.size(), 2u);  // every bad line is reported
  EXPECT_NE(errors[0].find("b.scenario:3: at 1s is earlier than an 'at' line before it"),
            std::string::npos);
  EXPECT_EQ(errors[1].rfind("b.scenario:4: ", 0), 0u);

  errors.clear();
  EXPECT_FALSE(ScenarioParser::ParseFile("/nonexistent/x.scenario", TransportKind::kHal, &scenario,
                                         &errors));
  // Comparing the whole vector also proves that an unreadable file gives this one error and no
  // complaint about a missing spawn.
  EXPECT_EQ(errors, (std::vector<std::string>{"/nonexistent/x.scenario: cannot read the scenario file"}));
}

TEST(ScenarioParserTest, DurationsTakeMillisecondsOrSeconds) {
  // The rows fix the limits: an hour is the longest duration (3600s passes, 3601s does not), a
  // fraction is allowed (1.5s is 1500 ms), and a missing unit, a missing number, an exponent, a
  // second point or a leading space is refused.
  const struct {
    const char* text;
    int64_t ms;  // -1: refused
  } cases[] = {{"0ms", 0},   {"250ms", 250}, {"1.5s", 1500}, {"2s", 2000}, {"3600s", 3600000},
               {"3601s", -1}, {"1", -1},      {"ms", -1},     {"1e3ms", -1}, {"1.2.3s", -1},
               {" 1s", -1}};
  for (const auto& c : cases) {
    // Starts at a value that no row expects, so a parse that reports success without writing the
    // result is noticed.
    milliseconds duration{-5};
    const bool ok = ScenarioParser::ParseDuration(c.text, &duration);
    // The -1 in a row marks a refusal, so 0ms counts as a good duration.
    EXPECT_EQ(ok, c.ms >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(duration.count(), c.ms) << c.text;
    }
  }
}

// Every bundled scenario parses on each transport that it is meant for.
TEST(ScenarioParserTest, BundledScenariosParse) {
  const std::string dir = KOVA_SCENARIO_DIR;
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr) << dir;
  int parsed = 0;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // The suffix has nine characters. The length is tested first because size() is unsigned: for
    // "a.txt", 5 - 9 would wrap round to a huge position and compare would throw. This also passes
    // over the "." and ".." entries.
    if (name.size() < 9 || name.compare(name.size() - 9, 9, ".scenario") != 0) continue;
    // A scenario may hold steps that only one transport knows, so one successful parse is enough.
    // A refusal on the other transport is accepted only if it is about the transport.
    bool any = false;
    for (TransportKind transport : {TransportKind::kHal, TransportKind::kSocket}) {
      Scenario scenario;
      std::vector<std::string> errors;
      if (ScenarioParser::ParseFile(dir + "/" + name, transport, &scenario, &errors)) {
        any = true;
      } else {
        for (const std::string& error : errors) {
          // A step of the other transport is the only acceptable refusal.
          EXPECT_NE(error.find("needs --transport"), std::string::npos) << error;
        }
      }
    }
    // Catches a file that mixes steps of both transports, which neither of them would accept.
    EXPECT_TRUE(any) << name;
    ++parsed;
  }
  closedir(listing);
  // With a wrong or empty directory the loop would check nothing and the test would pass, so at
  // least one scenario must have been found.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace sim
}  // namespace kova
