// Replaying a capture: the replay step reads its capture with the scenario
// (relative to the scenario's file) and refuses a bad one before anything
// runs; the replayer hands the to_host lines to the transport in order, each
// only after the to_hub lines above it came from the library, notes those
// that did not come, and sets the display after the messages before it.
#include "tools/kova-sim/engine/replayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/drop_detect_nanoapp.h"
#include "tools/kova-sim/engine/ip_health_nanoapp.h"
#include "tools/kova-sim/engine/scenario_parser.h"
#include "tools/kova-sim/engine/scenario_replay.h"

namespace kova {
namespace sim {
namespace {

// A directory with a scenario's capture files, removed at the end.
class ReplayStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/replay_step_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& name, const std::string& text) {
    files_.push_back(dir_ + "/" + name);
    std::ofstream(files_.back()) << text;
  }
  bool Parse(const std::string& text, TransportKind transport, Scenario* scenario,
             std::vector<std::string>* errors) {
    return ScenarioParser::Parse(text, dir_ + "/r.scenario", transport, scenario, errors);
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ReplayStepTest, TheCaptureIsReadWithTheScenarioRelativeToIt) {
  Write("field.kcap", "# kova-capture 1\nto_host drop_detect 6 00\ndisplay Off\n");
  Scenario scenario;
  std::vector<std::string> errors;
  ASSERT_TRUE(Parse("spawn\nreplay field.kcap\n", TransportKind::kHal, &scenario, &errors))
      << errors[0];
  const Step& step = scenario.steps.back();
  EXPECT_EQ(step.kind, Step::Kind::kReplay);
  EXPECT_EQ(step.text, dir_ + "/field.kcap");
  ASSERT_NE(step.capture, nullptr);
  EXPECT_EQ(step.capture->records.size(), 2u);
  EXPECT_EQ(ScenarioReplay::Resolve("a/b.scenario", "/abs.kcap"), "/abs.kcap");
  EXPECT_EQ(ScenarioReplay::Resolve("b.scenario", "c.kcap"), "c.kcap");
  EXPECT_EQ(ScenarioReplay::Resolve("a/b.scenario", "../c.kcap"), "a/../c.kcap");
}

TEST_F(ReplayStepTest, ACaptureThatCannotPlayIsRefusedWithItsFileAndLine) {
  Write("bad.kcap", "to_host drop_detect 6 00\nto_host nope 6 00\n");
  Write("empty.kcap", "# kova-capture 1\n# nothing\n");
  Write("packets.kcap", "to_host drop_detect 6 00\nto_host packet 10000000\n");
  Write("display.kcap", "to_host drop_detect 6 00\ndisplay on\n");
  struct Case {
    std::string line;
    TransportKind transport;
    std::string error;  // a part of it
  };
  const std::string path = dir_ + "/";
  const Case cases[] = {
      {"replay bad.kcap", TransportKind::kHal, path + "bad.kcap:2: unknown nanoapp 'nope'"},
      {"replay missing.kcap", TransportKind::kHal, path + "missing.kcap: cannot read the capture"},
      {"replay empty.kcap", TransportKind::kHal, "the capture holds no message or display line"},
      {"replay packets.kcap", TransportKind::kHal,
       path + "packets.kcap:2: a packet line (a host message) needs --transport socket"},
      {"replay display.kcap", TransportKind::kHal,
       path + "display.kcap:2: display state 'on' is not On, Off or LP"},
      {"replay", TransportKind::kHal, "replay FILE"},
      {"replay a.kcap b.kcap", TransportKind::kHal, "replay FILE"},
  };
  for (const Case& c : cases) {
    Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_FALSE(Parse("spawn\n" + c.line + "\n", c.transport, &scenario, &errors)) << c.line;
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0].rfind(dir_ + "/r.scenario:2: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0] << " lacks " << c.error;
  }
  Scenario scenario;
  std::vector<std::string> errors;
  EXPECT_TRUE(Parse("spawn\nreplay packets.kcap\n", TransportKind::kSocket, &scenario, &errors));
}

// A target that records what the replay did, in order.
struct Recorder {
  std::vector<std::string> events;
  std::vector<std::string> notes;
  bool refuse = false;

  Replayer::Target Target() {
    Replayer::Target target;
    target.toHost = [this](const CaptureRecord& record) {
      events.push_back("to_host " + std::to_string(*record.messageType));
      return !refuse;
    };
    target.display = [this](const std::string& text) {
      events.push_back("display " + text);
      return true;
    };
    target.delivered = [this] {
      events.push_back("delivered");
      return true;
    };
    target.note = [this](const std::string& text) { notes.push_back(text); };
    return target;
  }
};

Capture Read(const std::string& text) {
  Capture capture;
  std::vector<std::string> errors;
  EXPECT_TRUE(CaptureReader::Read(text, "c.kcap", &capture, &errors)) << errors[0];
  return capture;
}

TEST(ReplayerTest, ToHostLinesFollowTheHostMessagesAboveThem) {
  const Capture capture = Read(
      "to_hub drop_detect 1 -\n"
      "to_host drop_detect 2 -\n"
      "to_hub ip_health 1 -\n"
      "to_hub ip_health 1 -\n"
      "display Off\n"
      "to_hub packet 10000000\n"  // a list request: not checked
      "to_host ip_health 3 00\n");
  // The library's messages came before the replay began (its start-up).
  Replayer replayer(std::chrono::milliseconds(5000));
  replayer.OnHostMessage(DropDetectNanoapp::kId, 1);
  replayer.OnHostMessage(IpHealthNanoapp::kId, 1);
  replayer.OnHostMessage(IpHealthNanoapp::kId, 1);
  Recorder recorder;
  const Replayer::Result result = replayer.Run(capture, recorder.Target());
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"to_host 2", "delivered", "display Off\n", "to_host 3"}));
  EXPECT_EQ(result.sent, 2u);
  EXPECT_EQ(result.checked, 3u);
  EXPECT_EQ(result.missing, 0u);
  EXPECT_EQ(result.unchecked, 1u);
  EXPECT_EQ(result.displays, 1u);
  ASSERT_EQ(recorder.notes.size(), 1u);
  EXPECT_EQ(recorder.notes[0],
            "replayed c.kcap: 2 messages to the host (0 refused), 3 from the host as captured (0 "
            "did not come, 1 not checked), 1 display changes");
}

TEST(ReplayerTest, AMessageIsTakenByOneLineOnlyAndOneThatDidNotComeIsNoted) {
  const Capture capture = Read(
      "to_hub drop_detect 1 -\n"
      "to_hub drop_detect 1 -\n"
      "to_host drop_detect 2 -\n");
  // The wait of a line that does not come, shortened for the test.
  Replayer replayer(std::chrono::milliseconds(1));
  replayer.OnHostMessage(DropDetectNanoapp::kId, 1);
  replayer.OnHostMessage(DropDetectNanoapp::kId, 3);  // another type settles nothing
  Recorder recorder;
  recorder.refuse = true;
  const Replayer::Result result = replayer.Run(capture, recorder.Target());
  EXPECT_EQ(result.checked, 1u);
  EXPECT_EQ(result.missing, 1u);
  EXPECT_EQ(result.sent, 0u);
  EXPECT_EQ(result.refused, 1u);
  ASSERT_EQ(recorder.notes.size(), 3u);
  EXPECT_EQ(recorder.notes[0], "c.kcap:2: the library did not send drop_detect type 1 within 1 ms");
  EXPECT_EQ(recorder.notes[1], "c.kcap:3: the transport refused the message");
}

}  // namespace
}  // namespace sim
}  // namespace kova
