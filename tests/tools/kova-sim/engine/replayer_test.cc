// Replaying a capture: the replay step reads its capture through with the
// scenario (relative to the scenario's file) and refuses a bad one before
// anything runs; the replayer reads it again line by line as it plays, hands
// the to_host lines to the transport in order, each only after the to_hub
// lines above it came from the library and the one before it was handed
// over, notes those that did not come, and sets the display after the
// messages before it.
#include "tools/kova-sim/engine/replayer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"
#include "tools/kova-sim/engine/ip_health_nanoapp.h"
#include "tools/kova-sim/engine/scenario_parser.h"
#include "tools/kova-sim/engine/scenario_replay.h"

namespace kova {
namespace engine {
namespace {

// A directory with a scenario's capture files, removed at the end.
class ReplayStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/replay_step_test_XXXXXX";
    // mkdtemp replaces the XXXXXX inside the buffer itself, which is why name is a writable array
    // and not a string literal. If it fails, the fatal assertion leaves SetUp before dir_ is set
    // and the test body does not run.
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  // The files go first because rmdir removes only an empty directory. A file put there without
  // Write would not be in files_ and would leave the directory behind.
  void TearDown() override {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& name, const std::string& text) {
    files_.push_back(dir_ + "/" + name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and a
    // Parse that follows reads the whole text.
    std::ofstream(files_.back()) << text;
  }
  // The scenario's text is passed in directly and r.scenario is never written. Its path only gives
  // errors their prefix and replay lines the directory to look in.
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
  EXPECT_EQ(step.captureRecords, 2u);
  EXPECT_FALSE(step.strict);
  ASSERT_TRUE(Parse("spawn\nreplay field.kcap strict\n", TransportKind::kHal, &scenario, &errors))
      << errors[0];
  EXPECT_TRUE(scenario.steps.back().strict);
  EXPECT_EQ(ScenarioReplay::Resolve("a/b.scenario", "/abs.kcap"), "/abs.kcap");
  EXPECT_EQ(ScenarioReplay::Resolve("b.scenario", "c.kcap"), "c.kcap");
  EXPECT_EQ(ScenarioReplay::Resolve("a/b.scenario", "../c.kcap"), "a/../c.kcap");
}

TEST_F(ReplayStepTest, ACaptureThatCannotPlayIsRefusedWithItsFileAndLine) {
  Write("bad.kcap", "to_host drop_detect 6 00\nto_host nope 6 00\n");
  Write("empty.kcap", "# kova-capture 1\n# nothing\n");
  Write("packets.kcap", "to_host drop_detect 6 00\nto_host packet 10000000\n");
  Write("display.kcap", "to_host drop_detect 6 00\ndisplay on\n");
  Write("long.kcap", "to_host drop_detect 6 00\nto_host drop_detect 6 " +
                         std::string(Replayer::kMaxLineBytes, '0') +
                         "\nto_host drop_detect 6 00\n");
  Write("many.kcap", "to_host a 1 -\n# fine\nto_host b 1 -\nto_host c 1 -\nto_host d 1 -\n");
  Write("v2.kcap", "# kova-capture 2\nto_host nope 1 -\n");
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
      {"replay", TransportKind::kHal, "usage: replay FILE [strict]"},
      {"replay a.kcap b.kcap", TransportKind::kHal, "usage: replay FILE [strict]"},
      {"replay bad.kcap \"strict\"", TransportKind::kHal, "usage: replay FILE [strict]"},
      {"replay bad.kcap strict now", TransportKind::kHal, "usage: replay FILE [strict]"},
      {"replay long.kcap", TransportKind::kHal,
       path + "long.kcap:2: the line is longer than 1048576 bytes"},
      {"replay many.kcap", TransportKind::kHal,
       path + "many.kcap:4: unknown nanoapp 'c' (a name: drop_detect, ip_health, ar_bridge, "
              "structural_health; or an ID with 0x; or 'packet' for a host message); and 1 more"},
      {"replay v2.kcap", TransportKind::kHal,
       path + "v2.kcap:1: the capture is of format version 2"},
      {"replay .", TransportKind::kHal, path + ".: cannot read the capture: not a regular file"},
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
    target.handedOver = [this] {
      events.push_back("handed over");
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

// Plays `text` as the capture "c.kcap".
Replayer::Result Play(Replayer* replayer, const std::string& text, Recorder* recorder) {
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(in, nullptr);
  const Replayer::Result result = replayer->Run(in, "c.kcap", recorder->Target());
  fclose(in);
  return result;
}

TEST(ReplayerTest, ToHostLinesFollowTheHostMessagesAboveThem) {
  const std::string capture(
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
  const Replayer::Result result = Play(&replayer, capture, &recorder);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"to_host 2", "handed over", "delivered", "display Off\n",
                                      "to_host 3", "handed over"}));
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
  const std::string capture(
      "to_hub drop_detect 1 -\n"
      "to_hub drop_detect 1 -\n"
      "to_host drop_detect 2 -\n");
  // The wait of a line that does not come, shortened for the test.
  Replayer replayer(std::chrono::milliseconds(1));
  replayer.OnHostMessage(DropDetectNanoapp::kId, 1);
  replayer.OnHostMessage(DropDetectNanoapp::kId, 3);  // another type settles nothing
  Recorder recorder;
  recorder.refuse = true;
  const Replayer::Result result = Play(&replayer, capture, &recorder);
  EXPECT_EQ(result.checked, 1u);
  EXPECT_EQ(result.missing, 1u);
  EXPECT_EQ(result.sent, 0u);
  EXPECT_EQ(result.refused, 1u);
  ASSERT_EQ(recorder.notes.size(), 3u);
  EXPECT_EQ(recorder.notes[0], "c.kcap:2: the library did not send drop_detect type 1 within 1 ms");
  EXPECT_EQ(recorder.notes[1], "c.kcap:3: the transport refused the message");
  EXPECT_EQ(result.missingLines, "c.kcap:2 (drop_detect type 1)");
}

// What a strict replay's failure names: the first lines that did not come.
TEST(ReplayerTest, TheResultNamesTheFirstLinesThatDidNotCome) {
  const struct {
    int missing;
    std::string lines;
  } cases[] = {
      {0, ""},
      {3, "c.kcap:1 (ar_bridge type 0), c.kcap:2 (ar_bridge type 1), c.kcap:3 (ar_bridge type 2)"},
      {5,
       "c.kcap:1 (ar_bridge type 0), c.kcap:2 (ar_bridge type 1), c.kcap:3 (ar_bridge type 2) and "
       "2 more"},
  };
  for (const auto& c : cases) {
    std::string capture = "to_host ar_bridge 9 -\n";
    for (int i = c.missing - 1; i >= 0; --i)
      capture.insert(0, "to_hub ar_bridge " + std::to_string(i) + " -\n");
    Replayer replayer(std::chrono::milliseconds(1));
    Recorder recorder;
    const Replayer::Result result = Play(&replayer, capture, &recorder);
    EXPECT_EQ(result.missing, static_cast<size_t>(c.missing));
    EXPECT_EQ(result.missingLines, c.lines) << c.missing;
  }
}

// A line that no longer reads as the replay plays it (the capture was
// changed after the scenario was read) is noted and skipped.
TEST(ReplayerTest, ALineThatDoesNotReadIsSkipped) {
  Replayer replayer;
  Recorder recorder;
  const Replayer::Result result =
      Play(&replayer, "to_host drop_detect 1 -\nto_host nope 2 -\r\n\nto_host drop_detect 3 -",
           &recorder);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"to_host 1", "handed over", "to_host 3", "handed over"}));
  EXPECT_EQ(result.sent, 2u);
  EXPECT_EQ(result.unread, 1u);
  ASSERT_EQ(recorder.notes.size(), 2u);
  EXPECT_EQ(recorder.notes[0].rfind("c.kcap:2: unknown nanoapp 'nope' (", 0), 0u)
      << recorder.notes[0];
  EXPECT_NE(recorder.notes[0].find(") (the line is skipped)"), std::string::npos);
}

// The replay reads its capture as it plays it, so that its memory does not
// grow with the capture's length: each to_host line is handed to the
// transport, and over, before the line after it has even been written.
TEST(ReplayerTest, TheCaptureIsReadAsItPlays) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  FILE* in = fdopen(fds[0], "r");
  ASSERT_NE(in, nullptr);
  std::atomic<int> sent{0};
  std::atomic<int> handed{0};
  Replayer::Target target;
  target.toHost = [&](const CaptureRecord&) {
    ++sent;
    return true;
  };
  target.handedOver = [&] {
    ++handed;
    return true;
  };
  target.display = [](const std::string&) { return true; };
  target.delivered = [] { return true; };
  target.note = [](const std::string&) {};
  Replayer replayer;
  Replayer::Result result;
  std::thread player([&] { result = replayer.Run(in, "pipe.kcap", target); });
  constexpr int kLines = 3;
  for (int i = 1; i <= kLines; ++i) {
    const std::string line = "to_host drop_detect " + std::to_string(i) + " -\n";
    ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(test::WaitUntil([&] { return handed.load() == i; })) << "line " << i;
  }
  close(fds[1]);
  player.join();
  fclose(in);
  EXPECT_EQ(sent.load(), kLines);
  EXPECT_EQ(result.sent, static_cast<size_t>(kLines));
}

}  // namespace
}  // namespace engine
}  // namespace kova
