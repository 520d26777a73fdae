// The scenario format: what each kind of line becomes, and that every bad
// line is refused with its file, line number and reason.
#include "tools/kova-sim/engine/scenario_parser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults/faults.h"
#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/kova-sim/engine/repeat_blocks.h"
#include "tools/kova-sim/engine/scenario_injection.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

using std::chrono::milliseconds;

Scenario ParseOk(const std::string& text, TransportKind transport = TransportKind::kHal) {
  Scenario scenario;
  std::vector<std::string> errors;
  // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
  // returns a value. After a failed parse the scenario is still returned as it stands, which is
  // why callers assert the number of steps before they index into them.
  EXPECT_TRUE(ScenarioParser::Parse("spawn\n" + text, "t.scenario", transport, &scenario, &errors))
      << (errors.empty() ? "" : errors[0]);
  return scenario;
}

// The one error of a scenario made of `spawn` and `line` (line 2).
std::string ErrorOf(const std::string& line, TransportKind transport = TransportKind::kHal) {
  Scenario scenario;
  std::vector<std::string> errors;
  // The default transport is hal, so a line that belongs to the socket transport is refused here
  // unless the caller asks for kSocket.
  EXPECT_FALSE(
      ScenarioParser::Parse("spawn\n" + line + "\n", "t.scenario", transport, &scenario, &errors))
      << line;
  // Any count but one comes back as text such as "errors: 2". That has no "t.scenario:2: " prefix
  // and no reason in it, so the caller's own comparison fails and prints the count. A line that
  // sets off a second, follow-on error is caught this way too.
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
  // Eight lines make a step, plus the spawn that ParseOk adds. The comment and the blank line make
  // none.
  ASSERT_EQ(scenario.steps.size(), 9u);
  const Step& display = scenario.steps[1];
  EXPECT_EQ(display.line, 4);
  EXPECT_EQ(display.file, "t.scenario");
  // The source is the line put together again from its words: runs of spaces become one and the
  // trailing comment is gone. Runs and the messages of a run can then show a step in one tidy
  // form.
  EXPECT_EQ(display.source, "at 1.5s display off");
  EXPECT_EQ(display.at, milliseconds(1500));
  EXPECT_EQ(display.kind, Step::Kind::kDisplay);
  // "display off" is stored as the text it shows, so on, off and quoted text share one field.
  EXPECT_EQ(display.text, "Off\n");
  EXPECT_EQ(scenario.steps[2].duration, milliseconds(250));
  // The text has its escapes decoded, \" to a quote and \n to a line feed, while the source
  // checked next keeps them as they were typed.
  EXPECT_EQ(scenario.steps[3].text, "On \"x\"\n");
  EXPECT_EQ(scenario.steps[3].source, "display text \"On \\\"x\\\"\\n\"");
  EXPECT_EQ(scenario.steps[4].duration, milliseconds(20));
  EXPECT_EQ(scenario.steps[5].count, 4u);
  EXPECT_EQ(scenario.steps[6].kind, Step::Kind::kCreate);
  EXPECT_EQ(scenario.steps[7].hal, Step::Hal::kDie);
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
  // The expected payload is built with the same encoder that nanoapp_payloads.h offers, so this
  // test checks that the arguments reach the right fields, not the byte layout itself.
  DropEventFields fields;
  fields.freeFallDurationNs = 500000000;
  fields.impactDurationNs = 4000000;
  fields.accel[0] = 0;
  fields.accel[1] = 75;
  fields.accel[2] = 0;
  // The message type follows from the payload version on the line: v3 gives 7 here and v6 gives 10
  // below.
  EXPECT_EQ(scenario.steps[1].messageType, 7u);
  EXPECT_EQ(scenario.steps[1].payload, EncodeDropEvent(3, fields));
  EXPECT_EQ(scenario.steps[2].messageType, 10u);
  // size= sets the length of the whole payload, whatever fields were given: 64 bytes here, and 7
  // for the last barometer line.
  EXPECT_EQ(scenario.steps[2].payload.size(), 64u);
  EXPECT_EQ(scenario.steps[3].payload, EncodeBaroPeak(1.0f, 100.0f));
  EXPECT_EQ(scenario.steps[4].payload, EncodeMotionEvent(2, -5, 30));
  // A raw event takes its type number and bytes straight from the line. The hex digits are read in
  // pairs, so 0102ff becomes the three bytes 1, 2 and 0xff.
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
  // With no count word the expectation means at least one, so quantity and count are both filled
  // in although the line names neither.
  EXPECT_EQ(drop.quantity, Expectation::Quantity::kAtLeast);
  EXPECT_EQ(drop.count, 1u);
  EXPECT_EQ(drop.atomId, 100031);
  ASSERT_EQ(drop.fields.size(), 3u);
  // Indexes start at 0, while the vN form counts from 1, so v7 is index 6. Named and numbered
  // values can be mixed in one line and keep the order in which they were written: confidence is
  // index 0, pitch index 3.
  EXPECT_EQ(drop.fields[0].index, 0u);
  EXPECT_EQ(drop.fields[1].index, 3u);
  EXPECT_EQ(drop.fields[2].index, 6u);
  EXPECT_EQ(drop.window, milliseconds(2000));
  // Two numbers in one line: the 3 before "atom" is the count, and 100248 after it is the atom's
  // ID, given in place of a name.
  EXPECT_EQ(scenario.steps[2].expect.count, 3u);
  EXPECT_EQ(scenario.steps[3].expect.quantity, Expectation::Quantity::kNone);
  // The name baro_peak resolves to the same kind of ID that the line above gives as a number.
  EXPECT_EQ(scenario.steps[3].expect.atomId, 100047);
  const Expectation& enable = scenario.steps[4].expect;
  EXPECT_EQ(enable.quantity, Expectation::Quantity::kExactly);
  EXPECT_EQ(enable.subject, Expectation::Subject::kHostMessage);
  EXPECT_EQ(enable.nanoapp, "drop_detect");
  // A message may be given by name, where enable stands for type 1, or as type=N, which the last
  // line uses for 7.
  EXPECT_EQ(enable.messageType, 1u);
  EXPECT_EQ(scenario.steps[5].expect.messageType, 7u);
}

// ErrorOf parses these on the hal transport and wants exactly one error, so a row also shows that
// its line causes no second complaint. Several rows sit just past a limit: 2147483648 is one more
// than the largest signed 32-bit value, and 100001 one more than the highest count. Others depend
// on the spawn in front of them: "transport hal" is refused there because a step has already come.
TEST(ScenarioParserTest, BadLinesAreRefusedWithFileLineAndReason) {
  const struct {
    std::string line;
    // A part of the message is enough, which lets a row leave out the end of a long list, such as
    // the known arguments of inject. The file and line prefix is checked apart and does not belong
    // in here.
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
      {"ip_health peak magnitude_hpa=1",
       "ip_health peak needs magnitude_hpa=HPA and duration_ms=MS"},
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
      {"expect atom drop v18=1 within 1s", "atom 100031 drop has 17 values: v18 is beyond them"},
      {"expect atom baro_enabled v2=true within 1s",
       "atom 100046 baro_enabled has 1 value: v2 is beyond it"},
      {"expect atom motion v4=1 within 1s", "atom 100248 motion has 3 values: v4 is beyond them"},
      {"expect atom dorp within 1s",
       "unknown atom 'dorp' (atoms: drop 100031, baro_enabled 100046, baro_peak 100047, motion "
       "100248; or an atom ID)"},
      {"expect no atom \"\" for 1s", "unknown atom ''"},
      {"expect atom 2147483648 within 1s", "atom=2147483648 is not an integer in range"},
      {"expect atom drop pitch=high within 1s", "pitch=high: the value is not a number"},
      {"expect atom drop pitch= within 1s", "'pitch=' is not FIELD=VALUE"},
      {"expect phone received enable within 1s",
       "expect needs 'atom ...', 'connection', 'dropped', 'refused' or a nanoapp"},
      {"expect ip_health received flush within 1s", "ip_health receives no message 'flush'"},
      {"expect ip_health got enable within 1s", "expect ip_health received MESSAGE"},
      {"daemon restart", "daemon restart needs --transport socket (this run uses hal)"},
      {"expect 2 connections made within 1s", "usage: expect [N | no | exactly N] connection(s)"},
      {"expect 2 dropped atoms within 1s", "usage: expect [N | no | exactly N] dropped"},
      {"expect refused atoms within 1s", "usage: expect [N | no | exactly N] refused"},
      {"expect resources within 1s", "usage: expect resources flat within DURATION"},
      {"expect resources flat for 1s", "usage: expect resources flat within DURATION"},
      {"expect atoms balanced within 1s", "usage: expect atoms accounted within DURATION"},
      {"expect watchdog", "usage: expect watchdog within DURATION"},
      {"expect watchdog within forever", "'forever' is not a duration"},
      {"expect idle for 1s", "usage: expect idle within DURATION"},
      {"stats stall", "usage: stats stall DURATION"},
      {"stats failing", "usage: stats failing on | off"},
      {"stats failing yes", "usage: stats failing on | off"},
      {"hal slow", "usage: hal slow DURATION"},
      {"hal sleep", "usage: hal die | return | slow DURATION"},
      {"forget all", "usage: forget"},
      {"settle 2s", "usage: settle [within DURATION]"},
      {"settle for 2s", "usage: settle [within DURATION]"},
      {"settle within", "usage: settle [within DURATION]"},
      {"settle within soon", "'soon' is not a duration"},
      {"transport", "usage: transport hal | socket"},
      {"transport tcp", "usage: transport hal | socket"},
      {"transport \"hal\"", "usage: transport hal | socket"},
      {"transport hal", "transport goes before the first step, outside repeat blocks"},
      {"at 1s transport hal", "unknown step 'transport'"},
      {"resources", "usage: resources mark"},
      {"resources check", "usage: resources mark"},
      {"param", "usage: param NAME=N"},
      {"param faults", "usage: param NAME=N"},
      {"param Faults=1", "param Faults: a name is lower-case letters, digits and _"},
      {"param faults=-1", "faults -1 is not a count (0 to 100000)"},
      {"param faults=100001", "faults 100001 is not a count (0 to 100000)"},
      {"repeat", "usage: repeat COUNT"},
      {"repeat many", "repeat many is not a count (0 to 100000)"},
      {"repeat 0x10", "repeat 0x10 is not a count (0 to 100000)"},
      {"repeat $faults", "repeat $faults: no 'param faults=N' line before it"},
      {"end", "end without a repeat"},
      {"inject", "usage: inject CALL errno=E rate=R"},
      {"inject fork errno=EIO rate=1 for 1s", "inject: 'fork' is not a call that faults can hit"},
      {"inject recv errno=EIO rate=1", "inject recv ends with 'for DURATION'"},
      {"inject recv errno=EIO rate=1 for ever", "'ever' is not a duration"},
      {"inject recv errno=EIO rate=1 for 0ms", "inject recv for 0ms would never fail a call"},
      {"inject recv rate=1 for 1s", "inject recv needs errno=E and rate=R"},
      {"inject recv errno=EIO for 1s", "inject recv needs errno=E and rate=R"},
      {"inject recv errno=EWHAT rate=1 for 1s", "errno=EWHAT is not a symbolic errno"},
      {"inject recv errno=5 rate=1 for 1s", "errno=5 is not a symbolic errno"},
      {"inject recv errno=EIO rate=0 for 1s", "rate=0 is not a probability above 0 and at most 1"},
      {"inject recv errno=EIO rate=1.01 for 1s", "rate=1.01 is not a probability"},
      {"inject recv errno=EIO rate=-0.5 for 1s", "rate=-0.5 is not a probability"},
      {"inject recv errno=EIO rate=1e-3 for 1s", "rate=1e-3 is not a probability"},
      {"inject recv errno=EIO rate=5% for 1s", "rate=5% is not a probability"},
      {"inject recv errno=EIO rate=1 times=0 for 1s", "times=0 would never fail a call"},
      {"inject recv errno=EIO rate=1 seed=-1 for 1s", "seed=-1 is not an integer in range"},
      {"inject recv errno=EIO rate=1 threads=kova-sim for 1s",
       "threads: 'kova-sim' is not a thread of the library"},
      {"inject recv errno=EIO rate=1 threads=binder:pool, for 1s",
       "threads: '' is not a thread of the library"},
      {"inject recv errno=EIO rate=1 threads=binder:pool,binder:pool for 1s",
       "threads: binder:pool is named twice"},
      {"inject recv errno=EIO rate=1 fd=3 for 1s",
       "unknown argument fd for inject recv (known: errno"},
      {"inject recv errno=EIO rate=1 errno=EIO for 1s", "errno is given twice"},
      {"inject recv errno=EIO rate=1 off for 1s", "'off' in inject recv is not NAME=VALUE"},
      {"inject all errno=EIO rate=1 for 1s", "inject all takes only 'off'"},
      {"inject recv of", "inject recv ends with 'for DURATION'"},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.line);
    EXPECT_EQ(error.rfind("t.scenario:2: ", 0), 0u) << c.line << " -> " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " -> " << error;
  }
}

TEST(ScenarioParserTest, TransportStepsAreRefusedOnTheOtherTransport) {
  // ErrorOf gives back one message or a count, so finding the phrase also proves that the
  // transport was the one thing wrong with the line.
  for (const std::string line : {"hal die", "hal return", "hal slow 1s", "hub restart"}) {
    EXPECT_NE(ErrorOf(line, TransportKind::kSocket).find("needs --transport hal"),
              std::string::npos)
        << line;
  }
  // These two run with the default hal transport, the other way round from the loop above.
  for (const std::string line : {"daemon corrupted", "daemon raw payload=00"}) {
    EXPECT_NE(ErrorOf(line).find("needs --transport socket"), std::string::npos) << line;
  }
  // The result is dropped on purpose: ParseOk itself fails the test if one of these steps is
  // refused on the socket transport.
  ParseOk("daemon restart\ndaemon stop\ndaemon start\n", TransportKind::kSocket);
}

// A scenario may name its transport before its first step: the steps are
// read for it, a run's other transport is refused at that line (the only
// error), and a run without a transport of its own takes it.
TEST(ScenarioParserTest, TheTransportLineNamesTheScenariosTransport) {
  const std::string socket_only =
      "# restarts\nparam n=1\ntransport socket\nspawn\ndaemon restart\n";
  const struct {
    std::string text;
    // nullopt stands for a run that names no transport. The scenario's own line then decides, and
    // without such a line the result is hal, as the "spawn, hal die" row shows.
    std::optional<TransportKind> chosen;
    std::vector<std::string> errors;
    // This is the transport that the scenario ends up with, also when it is refused. In the third
    // row the run asks for hal, yet the scenario still reports socket, because its own line says
    // so.
    TransportKind transport;
    // 0 means that no transport line was accepted, be it absent or refused inside a repeat block.
    // When the line comes twice, the first one keeps its place, so that row expects 1.
    int line;
  } cases[] = {
      {socket_only, std::nullopt, {}, TransportKind::kSocket, 3},
      {socket_only, TransportKind::kSocket, {}, TransportKind::kSocket, 3},
      {socket_only,
       TransportKind::kHal,
       {"t.scenario:3: this scenario runs on the socket transport: it needs --transport socket "
        "(this run uses hal)"},
       TransportKind::kSocket,
       3},
      {"transport hal\nspawn\nhal die\n",
       TransportKind::kSocket,
       {"t.scenario:1: this scenario runs on the hal transport: it needs --transport hal (this "
        "run uses socket)"},
       TransportKind::kHal,
       1},
      {"spawn\nhal die\n", std::nullopt, {}, TransportKind::kHal, 0},
      {"spawn\ndaemon restart\n",
       std::nullopt,
       {"t.scenario:2: daemon restart needs --transport socket (this run uses hal)"},
       TransportKind::kHal,
       0},
      {"spawn\n", TransportKind::kSocket, {}, TransportKind::kSocket, 0},
      {"transport hal\ntransport hal\nspawn\n",
       std::nullopt,
       {"t.scenario:2: the transport is named twice (first on line 1)"},
       TransportKind::kHal,
       1},
      {"repeat 2\ntransport hal\nend\nspawn\n",
       std::nullopt,
       {"t.scenario:2: transport goes before the first step, outside repeat blocks"},
       TransportKind::kHal,
       0},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    std::vector<std::string> errors;
    // The return value and the error list must agree: true exactly when the list is empty.
    EXPECT_EQ(ScenarioParser::Parse(c.text, "t.scenario", c.chosen, &scenario, &errors),
              c.errors.empty())
        << c.text;
    // The whole list is compared, so an extra error fails the case. For the socket scenario on a
    // hal run this shows that "daemon restart" adds no complaint of its own: it was read for the
    // scenario's transport, not the run's.
    EXPECT_EQ(errors, c.errors) << c.text;
    EXPECT_EQ(scenario.transport, c.transport) << c.text;
    EXPECT_EQ(scenario.transportLine, c.line) << c.text;
  }
}

TEST(ScenarioParserTest, SettleWaitsForItsBoundOrTheLines) {
  const Scenario scenario = ParseOk("settle\nsettle within 2.5s\n");
  ASSERT_EQ(scenario.steps.size(), 3u);
  EXPECT_EQ(scenario.steps[1].kind, Step::Kind::kSettle);
  // A bare settle gets a bound of ten seconds. A caller that changes this default has to change
  // the number here as well.
  EXPECT_EQ(scenario.steps[1].duration, milliseconds(10000));
  EXPECT_EQ(scenario.steps[2].kind, Step::Kind::kSettle);
  EXPECT_EQ(scenario.steps[2].duration, milliseconds(2500));
}

TEST(ScenarioParserTest, FaultAndCheckSteps) {
  const Scenario hal = ParseOk(
      "stats stall 3s\n"
      "stats failing on\n"
      "stats failing off\n"
      "hal slow 6s\n"
      "forget\n"
      "resources mark\n"
      "expect resources flat within 10s\n"
      "expect atoms accounted within 20s\n"
      "expect 50 dropped within 5s\n"
      "expect no dropped for 1s\n"
      "expect idle within 5s\n"
      "expect 5 refused within 5s\n");
  // Twelve lines and the added spawn. The indexes below therefore match the position of a line in
  // the text, counted from 1.
  ASSERT_EQ(hal.steps.size(), 13u);
  EXPECT_EQ(hal.steps[1].kind, Step::Kind::kStats);
  EXPECT_EQ(hal.steps[1].stats, Step::Stats::kStall);
  EXPECT_EQ(hal.steps[1].duration, milliseconds(3000));
  // "failing on" and "failing off" are the same kind of step and differ in this flag.
  EXPECT_TRUE(hal.steps[2].on);
  EXPECT_FALSE(hal.steps[3].on);
  EXPECT_EQ(hal.steps[4].kind, Step::Kind::kHal);
  EXPECT_EQ(hal.steps[4].hal, Step::Hal::kSlow);
  EXPECT_EQ(hal.steps[4].duration, milliseconds(6000));
  EXPECT_EQ(hal.steps[5].kind, Step::Kind::kForget);
  EXPECT_EQ(hal.steps[6].kind, Step::Kind::kMark);
  EXPECT_EQ(hal.steps[7].kind, Step::Kind::kCheck);
  EXPECT_EQ(hal.steps[7].check, Step::Check::kResources);
  // A check keeps its time limit in the step's own duration, unlike the atom and message
  // expectations, whose limit is in expect.window. Code that reads the limit has to look at the
  // kind of step first.
  EXPECT_EQ(hal.steps[7].duration, milliseconds(10000));
  EXPECT_EQ(hal.steps[8].check, Step::Check::kAtoms);
  EXPECT_EQ(hal.steps[9].expect.subject, Expectation::Subject::kDropped);
  EXPECT_EQ(hal.steps[9].expect.count, 50u);
  // "expect no dropped" goes through the same quantity words as atoms do, here with dropped as the
  // subject.
  EXPECT_EQ(hal.steps[10].expect.quantity, Expectation::Quantity::kNone);
  EXPECT_EQ(hal.steps[11].kind, Step::Kind::kCheck);
  EXPECT_EQ(hal.steps[11].check, Step::Check::kIdle);
  EXPECT_EQ(hal.steps[12].expect.subject, Expectation::Subject::kRefused);
  EXPECT_EQ(hal.steps[12].expect.count, 5u);
  // This flag belongs to the whole scenario and not to a step. The checks above must leave it
  // unset, and the watchdog line below has to set it.
  EXPECT_FALSE(hal.expectsWatchdog);

  EXPECT_TRUE(ParseOk("expect watchdog within 15s\n").expectsWatchdog);

  const Scenario socket =
      ParseOk("daemon corrupted\ndaemon raw payload=00ff\n", TransportKind::kSocket);
  ASSERT_EQ(socket.steps.size(), 3u);
  EXPECT_EQ(socket.steps[1].daemon, Step::Daemon::kCorrupted);
  EXPECT_EQ(socket.steps[2].daemon, Step::Daemon::kRaw);
  // The payload is compared as bytes with a length, so a leading 00 has to survive and does not
  // end it.
  EXPECT_EQ(socket.steps[2].payload, (std::vector<uint8_t>{0x00, 0xff}));
}

TEST(ScenarioParserTest, InjectStepsArmAndDisarmFaults) {
  const Scenario scenario = ParseOk(
      "inject pthread_create errno=EAGAIN rate=1 for 3s\n"
      "inject recv rate=0.05 errno=ECONNRESET times=3 seed=7 threads=chre_socket_rx,binder:pool "
      "for 1.5s\n"
      "inject recv off\n"
      "inject all off\n");
  ASSERT_EQ(scenario.steps.size(), 5u);
  EXPECT_TRUE(scenario.injectsFaults);
  const Step& thread = scenario.steps[1];
  EXPECT_EQ(thread.kind, Step::Kind::kInject);
  EXPECT_EQ(thread.injection.call, "pthread_create");
  EXPECT_FALSE(thread.injection.off);
  EXPECT_EQ(thread.injection.error, EAGAIN);
  // An exact comparison works here because 1 has an exact binary form. The 0.05 below has none, so
  // it is compared with a small tolerance.
  EXPECT_EQ(thread.injection.rate, 1.0);
  // times, seed and threads are optional, and leaving them out has to stay visible: -1, an empty
  // optional and an empty list. A times of 0 cannot be mistaken for a missing one, as the parser
  // refuses it.
  EXPECT_EQ(thread.injection.times, -1);
  EXPECT_FALSE(thread.injection.seed.has_value());
  EXPECT_TRUE(thread.injection.threads.empty());
  EXPECT_EQ(thread.duration, milliseconds(3000));
  const Step& recv = scenario.steps[2];
  // The rate stands before the errno in this line, so the arguments are found by name and not by
  // place.
  EXPECT_EQ(recv.injection.error, ECONNRESET);
  EXPECT_DOUBLE_EQ(recv.injection.rate, 0.05);
  EXPECT_EQ(recv.injection.times, 3);
  // Comparing an optional with a plain number is true only if it holds a value and that value is
  // 7, so no separate has_value check is needed.
  EXPECT_EQ(recv.injection.seed, 7u);
  // The list is split at the commas and keeps its order. The colon is part of a thread's name and
  // does not split it.
  EXPECT_EQ(recv.injection.threads, (std::vector<std::string>{"chre_socket_rx", "binder:pool"}));
  EXPECT_EQ(recv.duration, milliseconds(1500));
  // An off line is also an inject step. It keeps the name of the call to disarm, and "all" is
  // stored as a name in the same field although it is accepted only with off.
  EXPECT_TRUE(scenario.steps[3].injection.off);
  EXPECT_EQ(scenario.steps[3].injection.call, "recv");
  EXPECT_TRUE(scenario.steps[4].injection.off);
  EXPECT_EQ(scenario.steps[4].injection.call, "all");
  // Both transports take them.
  EXPECT_TRUE(
      ParseOk("inject send errno=EPIPE rate=0.5 for 1s\n", TransportKind::kSocket).injectsFaults);
  EXPECT_FALSE(ParseOk("forget\n").injectsFaults);
}

// The parser keeps its own list of the calls, so that it needs no fault layer
// linked: the list is the layer's, in its order, and the errno names are the
// ones that the layer knows.
TEST(ScenarioParserTest, InjectableCallsAreTheFaultLayersCalls) {
  const std::vector<std::string>& calls = ScenarioInjection::Calls();
  // Fatal, because the loop below uses the fault layer's count to index into the parser's list: a
  // shorter list would be read past its end.
  ASSERT_EQ(calls.size(), static_cast<size_t>(faults::kCallCount));
  for (int i = 0; i < faults::kCallCount; ++i) {
    // The position matters as well as the name. A call added to the fault layer has to be added to
    // the parser's list at the same place, or this fails.
    EXPECT_EQ(calls[static_cast<size_t>(i)], faults::CallName(static_cast<faults::Call>(i)));
  }
  for (const char* name :
       {"EAGAIN", "ENOMEM", "EINTR", "ECONNRESET", "EPIPE", "EMFILE", "ENODEV"}) {
    int error = 0;
    ASSERT_TRUE(faults::ParseErrno(name, &error)) << name;
    // Both sides turn the name into this platform's number, so the test holds no errno values
    // itself.
    EXPECT_EQ(ScenarioInjection::ErrnoOf(name), error) << name;
  }
}

// The steps as they run (Scenario::Walk): source and pass of each.
std::vector<std::string> Runs(const Scenario& scenario) {
  std::vector<std::string> runs;
  scenario.Walk([&](const Step& step, const std::string& pass) {
    // The pass is empty for a step outside repeat blocks, which then shows as its bare source.
    // Inside them it names the round of each enclosing block, outermost first: "hal return @repeat
    // 1/2, 2/2" is round 1 of the outer block and round 2 of the inner one.
    runs.push_back(step.source + (pass.empty() ? "" : " @" + pass));
  });
  return runs;
}

TEST(ScenarioParserTest, RepeatBlocksRunTheirStepsCountTimesAndNest) {
  const Scenario scenario = ParseOk(
      "param rounds=2\n"
      "repeat $rounds\n"
      "  hal die\n"
      "  repeat 2\n"
      "    hal return\n"
      "  end\n"
      "end\n"
      "repeat 0\n"
      "  hub restart\n"
      "end\n"
      "forget\n");
  // Each step is kept once, however often it runs.
  ASSERT_EQ(scenario.steps.size(), 5u);
  EXPECT_EQ(scenario.steps[1].line, 4);
  EXPECT_EQ(scenario.parameters, (std::map<std::string, uint64_t>{{"rounds", 2}}));
  // Eight runs come from five steps: the spawn, two outer rounds of one death and two returns,
  // which is 2 * (1 + 2) = 6, and the forget. The hub restart is in steps but absent here, as its
  // block repeats 0 times.
  EXPECT_EQ(Runs(scenario), (std::vector<std::string>{
                                "spawn",
                                "hal die @repeat 1/2",
                                "hal return @repeat 1/2, 1/2",
                                "hal return @repeat 1/2, 2/2",
                                "hal die @repeat 2/2",
                                "hal return @repeat 2/2, 1/2",
                                "hal return @repeat 2/2, 2/2",
                                "forget",
                            }));
}

TEST(ScenarioParserTest, ParametersTakeOverridesThatTheyDeclare) {
  const std::string text = "spawn\nparam faults=3\nrepeat $faults\nhal die\nend\n";
  Scenario scenario;
  std::vector<std::string> errors;
  // Overrides are passed as text and parsed like the value in the file, so a bad one has to be
  // refused by the parser. Here 5 replaces the 3 that the scenario declares, before $faults is
  // read by the repeat line.
  ASSERT_TRUE(ScenarioParser::Parse(text, "p.scenario", TransportKind::kHal, {{"faults", "5"}},
                                    &scenario, &errors));
  EXPECT_EQ(scenario.parameters.at("faults"), 5u);
  EXPECT_EQ(Runs(scenario).size(), 6u);  // spawn and five deaths

  const struct {
    ScenarioParser::Parameters overrides;
    // A refusal of a value points to the param line that it would have replaced. A name that no
    // line declares has no such place, so the first row expects the file name without a line
    // number.
    std::string error;
  } refused[] = {
      {{{"fault", "5"}}, "p.scenario: --param fault=5: the scenario has no 'param fault=N' line"},
      {{{"faults", "x"}}, "p.scenario:2: --param faults x is not a count (0 to 100000)"},
      {{{"faults", "100001"}}, "p.scenario:2: --param faults 100001 is not a count (0 to 100000)"},
  };
  for (const auto& c : refused) {
    // The vector is shared by the cases, so it is emptied to make the count below speak for this
    // call alone.
    errors.clear();
    EXPECT_FALSE(ScenarioParser::Parse(text, "p.scenario", TransportKind::kHal, c.overrides,
                                       &scenario, &errors));
    ASSERT_EQ(errors.size(), 1u) << c.error;
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
  }
}

TEST(ScenarioParserTest, RepeatBlocksAreClosedAndHoldNoTimesOrParameters) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"repeat 2\nhal die\n", "r.scenario:2: repeat without an end"},
      {"repeat 2\nat 1s hal die\nend\n", "r.scenario:3: 'at' lines cannot be repeated"},
      {"repeat 2\nparam n=1\nend\n", "r.scenario:3: param lines go outside repeat blocks"},
      {"param n=1\nparam n=2\n", "r.scenario:3: param n is declared twice"},
      {"repeat $n\nend\nparam n=1\n", "r.scenario:2: repeat $n: no 'param n=N' line before it"},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_FALSE(ScenarioParser::Parse("spawn\n" + c.text, "r.scenario", TransportKind::kHal,
                                       &scenario, &errors))
        << c.text;
    // Only the first error is compared, so a case may give more of them. The assertion keeps
    // errors[0] valid.
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << c.text << " -> " << errors[0];
  }
}

// `depth` repeat blocks, one inside the other, around a step.
std::string Nested(size_t depth) {
  // The result has 2 * depth + 1 lines: the repeats, one step, and as many ends. The counts are 1,
  // so the step runs once at whatever depth.
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "repeat 1\n";
  text += "hal die\n";
  for (size_t i = 0; i < depth; ++i) text += "end\n";
  return text;
}

// Blocks nest up to a limit: every reader of the scenario (the run, --check's
// plan) walks them one level per block. The repeat line that goes past it is
// refused, once however deep the blocks go on inside it (so a file of 100,000
// levels gives one line, not 99,968), and the ends of those blocks still
// match.
TEST(ScenarioParserTest, RepeatBlocksNestAtMostTheirLimit) {
  // Taken from the parser's own constant, so the test follows when the limit changes.
  const size_t limit = RepeatBlocks::kMaxDepth;
  const Scenario deepest = ParseOk(Nested(limit));
  ASSERT_EQ(Runs(deepest).size(), 2u);
  // The list has one entry more than the text has repeat lines.
  EXPECT_EQ(deepest.blocks.size(), limit + 1);

  const std::string refusal = "n.scenario:" + std::to_string(limit + 2) +
                              ": repeat blocks nest at most " + std::to_string(limit) + " deep";
  // One past the limit, two past it, and very far past it must all give the same single refusal.
  // The last value is spelled as size_t because the elements of the list must share one type.
  for (const size_t depth : {limit + 1, limit + 2, size_t{100000}}) {
    Scenario scenario;
    std::vector<std::string> errors;
    // The step after the nested blocks stands outside them. If the refused repeats lost track of
    // their ends, this text would give more errors, such as "end without a repeat" or "repeat
    // without an end".
    EXPECT_FALSE(ScenarioParser::Parse("spawn\n" + Nested(depth) + "hal return\n", "n.scenario",
                                       TransportKind::kHal, &scenario, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{refusal}) << depth;
  }
}

TEST(ScenarioParserTest, WholeFileRules) {
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_FALSE(
      ScenarioParser::Parse("wait 1s\n", "a.scenario", TransportKind::kHal, &scenario, &errors));
  ASSERT_EQ(errors.size(), 1u);
  // The missing spawn concerns the file as a whole, so the message names no line.
  EXPECT_NE(errors[0].find("a.scenario: no spawn step"), std::string::npos);

  errors.clear();
  EXPECT_FALSE(ScenarioParser::Parse("spawn\nat 2s display on\nat 1s display off\nbogus\n",
                                     "b.scenario", TransportKind::kHal, &scenario, &errors));
  ASSERT_EQ(errors.size(), 2u);  // every bad line is reported
  EXPECT_NE(errors[0].find("b.scenario:3: at 1s is earlier than an 'at' line before it"),
            std::string::npos);
  EXPECT_EQ(errors[1].rfind("b.scenario:4: ", 0), 0u);
}

// A scenario that cannot be read says why, with the system's words; "-" is
// standard input, named so in refusals.
TEST(ScenarioParserTest, ScenarioFiles) {
  // Three ways to fail: a path that does not exist, a directory, which is there but cannot be read
  // as a file, and a device that has no end. The last needs the size limit of 16 * 1024 * 1024
  // bytes, without which reading would not stop.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/nonexistent/x.scenario",
       "/nonexistent/x.scenario: cannot read the scenario: No such file or directory"},
      {"/tmp", "/tmp: cannot read the scenario: Is a directory"},
      {"/dev/zero", "/dev/zero: the scenario is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_FALSE(ScenarioParser::ParseFile(c.path, TransportKind::kHal, &scenario, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    // The name is set even though the scenario could not be read, so a caller can still say which
    // one failed.
    EXPECT_EQ(scenario.file, c.path);
  }

  // Standard input, as a pipe that holds a scenario with a bad line.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "spawn\nbogus\n";
  // Nothing reads the pipe yet, so the text has to fit its buffer or this write would block. A
  // dozen bytes do.
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The write end must be closed before parsing. While it is open, the reader would wait for more
  // and not see the end of the input.
  close(fds[1]);
  // Keeps the process's real standard input, which the next step replaces, so that it can be put
  // back.
  const int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_FALSE(ScenarioParser::ParseFile("-", TransportKind::kHal, &scenario, &errors));
  // Put back before the assertions that follow, since a failing ASSERT leaves the test at once and
  // later tests in this process would go on with the used-up pipe.
  dup2(saved, STDIN_FILENO);
  close(saved);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("(standard input):2: unknown step 'bogus'", 0), 0u) << errors[0];
  EXPECT_EQ(scenario.file, "(standard input)");
  // The good step before the bad line is kept although the parse failed.
  ASSERT_EQ(scenario.steps.size(), 1u);
}

TEST(ScenarioParserTest, DurationsTakeMillisecondsOrSeconds) {
  // The rows mark the edges: an hour is the longest duration, so 3600s passes and 3601s does not.
  // A number needs its unit and a unit its number, and exponents, a second point and a leading
  // space are refused. 0ms is valid at this level; steps that cannot use it, such as inject,
  // refuse it themselves.
  const struct {
    const char* text;
    int64_t ms;  // -1: refused
  } cases[] = {{"0ms", 0},         {"250ms", 250}, {"1.5s", 1500}, {"2s", 2000},
               {"3600s", 3600000}, {"3601s", -1},  {"1", -1},      {"ms", -1},
               {"1e3ms", -1},      {"1.2.3s", -1}, {" 1s", -1}};
  for (const auto& c : cases) {
    // No row expects -5, so a parse that reports success without setting the duration would show
    // up.
    milliseconds duration{-5};
    const bool ok = ScenarioWords::ParseDuration(c.text, &duration);
    EXPECT_EQ(ok, c.ms >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(duration.count(), c.ms) << c.text;
    }
  }
}

// `advance DURATION` takes longer units than the other durations, up to 30
// days, and refuses what is not a time ahead.
TEST(ScenarioParserTest, AdvanceMovesTheClocksByItsDuration) {
  using std::chrono::hours;
  // Thirty days is 720 hours, so 30d is the largest that passes, while 30.01d and 721h are just
  // too long. 0.0001ms is above zero but far below one millisecond, the unit that a step's
  // duration is kept in, and is refused like 0h.
  const struct {
    const char* line;
    milliseconds duration;  // 0: refused
  } cases[] = {
      {"advance 24h", hours(24)},
      {"advance 1.5h", milliseconds(5400000)},
      {"advance 90min", milliseconds(5400000)},
      {"advance 2d", hours(48)},
      {"advance 30d", hours(720)},
      {"advance 45s", milliseconds(45000)},
      {"advance 250ms", milliseconds(250)},
      {"advance 30.01d", milliseconds(0)},
      {"advance 721h", milliseconds(0)},
      {"advance 0h", milliseconds(0)},
      {"advance 0.0001ms", milliseconds(0)},
      {"advance -1h", milliseconds(0)},
      {"advance 24", milliseconds(0)},
      {"advance h", milliseconds(0)},
      {"advance 1e3s", milliseconds(0)},
      {"advance 1.2.3h", milliseconds(0)},
      {"advance 24hours", milliseconds(0)},
  };
  for (const auto& c : cases) {
    // 0 can mark the refused rows because a zero advance is itself refused, so no valid row needs
    // it.
    if (c.duration.count() == 0) {
      EXPECT_NE(ErrorOf(c.line).find("t.scenario:2: '"), std::string::npos) << c.line;
      EXPECT_NE(ErrorOf(c.line).find("is not a time to advance"), std::string::npos) << c.line;
      continue;
    }
    const Scenario scenario = ParseOk(std::string(c.line) + "\n");
    ASSERT_EQ(scenario.steps.size(), 2u) << c.line;
    EXPECT_EQ(scenario.steps[1].kind, Step::Kind::kAdvance) << c.line;
    EXPECT_EQ(scenario.steps[1].duration, c.duration) << c.line;
  }
  // Too few or too many words give the usage line. The message about a time to advance is for a
  // single word that is not a valid one.
  EXPECT_NE(ErrorOf("advance").find("t.scenario:2: usage: advance DURATION"), std::string::npos);
  EXPECT_NE(ErrorOf("advance 1h 2h").find("usage: advance DURATION"), std::string::npos);
}

// Every bundled scenario parses on each transport that it is meant for.
TEST(ScenarioParserTest, BundledScenariosParse) {
  const std::string dir = KOVA_SCENARIO_DIR;
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr) << dir;
  int parsed = 0;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // ".scenario" is 9 characters long. The length is tested first because compare throws when its
    // start lies beyond the end of the string, and size() - 9 would wrap around for a shorter
    // name. This also skips the "." and ".." entries.
    if (name.size() < 9 || name.compare(name.size() - 9, 9, ".scenario") != 0) continue;
    bool any = false;
    // Without a transport of the run's, each takes its own.
    Scenario own;
    std::vector<std::string> own_errors;
    EXPECT_TRUE(ScenarioParser::ParseFile(dir + "/" + name, std::nullopt, &own, &own_errors))
        << name << ": " << (own_errors.empty() ? "" : own_errors[0]);
    // Here the run insists on a transport, so a scenario with steps or a transport line for the
    // other one is refused. That is fine as long as one of the two accepts it, which is what any
    // records.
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
    EXPECT_TRUE(any) << name;
    ++parsed;
  }
  closedir(listing);
  // Without this, a directory that holds no scenarios would pass the test with nothing checked.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace engine
}  // namespace kova
