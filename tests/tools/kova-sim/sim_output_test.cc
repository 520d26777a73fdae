// The simulated device's output: each event's JSON fields (snake_case, text
// as UTF-8), the text form's split between output and errors, quiet runs,
// the end of the output after Stopped(), a write that fails (a full disk)
// ending the output once, with the reason kept, the capture's line in the
// summary, and runs of identical notes printed as their first and a count.
#include "tools/kova-sim/sim_output.h"

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kova {
namespace simdevice {
namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

// A SimOutput on two memory streams, read back as lines.
class SimOutputTest : public ::testing::Test {
 protected:
  ~SimOutputTest() override {
    if (out_ != nullptr && !closed_) fclose(out_);
    if (err_ != nullptr) fclose(err_);
    free(out_buffer_);
    free(err_buffer_);
  }

  SimOutput& Make(bool json, bool quiet = false) {
    out_ = open_memstream(&out_buffer_, &out_size_);
    err_ = open_memstream(&err_buffer_, &err_size_);
    output_ = std::make_unique<SimOutput>(out_, err_, json, quiet);
    return *output_;
  }
  std::vector<std::string> Out() {
    if (!closed_) {
      EXPECT_TRUE(output_->Close());
    }
    closed_ = true;
    return Lines(out_buffer_, out_size_);
  }
  std::vector<std::string> Err() {
    fflush(err_);
    return Lines(err_buffer_, err_size_);
  }

  static std::vector<std::string> Lines(const char* buffer, size_t size) {
    std::vector<std::string> lines;
    std::string text(buffer == nullptr ? "" : std::string(buffer, size));
    size_t begin = 0;
    while (begin < text.size()) {
      const size_t end = text.find('\n', begin);
      lines.push_back(text.substr(begin, end - begin));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    return lines;
  }

  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  char* out_buffer_ = nullptr;
  size_t out_size_ = 0;
  char* err_buffer_ = nullptr;
  size_t err_size_ = 0;
  bool closed_ = false;
  std::unique_ptr<SimOutput> output_;
};

engine::Step StepOf(int line, const std::string& source) {
  engine::Step step;
  step.file = "x.scenario";
  step.line = line;
  step.source = source;
  return step;
}

VendorAtom Drop() {
  VendorAtom atom;
  atom.atomId = 100031;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(50),
                 VendorAtomValue::make<VendorAtomValue::longValue>(7653),
                 VendorAtomValue::make<VendorAtomValue::floatValue>(0.1f),
                 VendorAtomValue::make<VendorAtomValue::floatValue>(std::nanf(""))};
  return atom;
}

// Before Begin() no event has a time; each event's fields in their order.
TEST_F(SimOutputTest, JsonEventsAndTheirFields) {
  SimOutput& output = Make(/*json=*/true);
  output.Error("unknown option --frob");
  output.Refusals("x.scenario", {"x.scenario:4: bad line", "x.scenario: cannot read: gone"});
  output.StepStarted(StepOf(2, "display text \"é\""));
  output.ExpectResult(StepOf(3, "expect atom drop within 1s"), "repeat 2/3", false, "saw 0");
  output.ExpectResult(StepOf(3, "expect atom drop within 1s"), "", true, "");
  output.Note("ip_health did not send");
  output.Failure("the HAL watchdog fired");
  output.Atom(Drop());
  output.Stopped("signal", "SIGINT", "interrupted by SIGINT");
  SimOutput::Summary summary;
  summary.transport = "hal";
  summary.droppedBy = {{"queue full", 2}};
  summary.partial = true;
  output.Print(summary);
  const std::vector<std::string> lines = Out();
  const std::vector<std::string> expected = {
      R"({"event":"error","reason":"unknown option --frob"})",
      R"({"event":"refusal","file":"x.scenario","line":4,"reason":"bad line"})",
      R"({"event":"refusal","file":"x.scenario","reason":"cannot read: gone"})",
      R"({"event":"step","line":2,"step":"display text \"é\""})",
      R"({"event":"expect","line":3,"step":"expect atom drop within 1s","held":false,"pass":"repeat 2/3","detail":"saw 0"})",
      R"({"event":"expect","line":3,"step":"expect atom drop within 1s","held":true})",
      R"({"event":"note","text":"ip_health did not send"})",
      R"({"event":"failure","text":"the HAL watchdog fired"})",
      R"({"event":"atom","atom_id":100031,"name":"drop","values":{"confidence":50,"accel_peak_mg":7653,"free_fall_ms":0.1,"pitch":"nan"}})",
      R"({"event":"stopped","cause":"signal","signal":"SIGINT","text":"interrupted by SIGINT"})",
  };
  ASSERT_EQ(lines.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines.back().rfind(R"({"event":"summary","transport":"hal","seconds":0.0,)", 0), 0u)
      << lines.back();
  EXPECT_NE(lines.back().find(R"("dropped_by":{"queue_full":2})"), std::string::npos)
      << lines.back();
  EXPECT_NE(lines.back().find(R"("expects_held":0,"expects_failed":0,"partial":true})"),
            std::string::npos)
      << lines.back();
  EXPECT_TRUE(Err().empty());
}

// Every field name of the summary, at any depth, is snake_case (the keys of
// its counts too: atom IDs, nanoapp and message names, drop reasons, calls).
TEST_F(SimOutputTest, JsonSummaryFieldNamesAreSnakeCase) {
  SimOutput& output = Make(/*json=*/true);
  SimOutput::Summary summary;
  summary.transport = "socket";
  summary.atoms = {{100031, 3}};
  summary.nanoapps = {{"drop_detect", {{"enable", 1}}, 4, 1, 2}};
  summary.droppedBy = {{"queue full", 1},
                       {"no stats service", 2},
                       {"failed transaction", 3},
                       {"no reporting thread", 4}};
  summary.warmUp = engine::ProcessResources::Figures{};
  summary.faultsInjected = std::map<std::string, uint64_t>{{"pthread_create", 2}};
  summary.partial = true;
  output.Print(summary);
  const std::vector<std::string> lines = Out();
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json json = nlohmann::json::parse(lines[0]);
  std::vector<std::string> names;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& value) {
    if (!value.is_object()) return;
    for (const auto& [name, field] : value.items()) {
      names.push_back(name);
      walk(field);
    }
  };
  walk(json);
  EXPECT_GT(names.size(), 30u);
  for (const std::string& name : names) {
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
        << name;
  }
  for (const char* name :
       {"warm_up", "faults_injected", "queue_full", "failed_transaction", "no_reporting_thread",
        "atoms_refused_by_the_service", "atoms_lost_with_the_service", "from_host", "partial"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// Once the run has begun, each event starts with its time.
TEST_F(SimOutputTest, JsonEventsCarryTheirTimeOnceBegun) {
  SimOutput& output = Make(/*json=*/true);
  output.Begin(SimOutput::Clock::now());
  output.Note("n");
  const std::vector<std::string> lines = Out();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(R"({"t":0)", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(R"(,"event":"note","text":"n"})"), std::string::npos) << lines[0];
}

// Text that is not UTF-8 (a scenario is any text) prints as U+FFFD and ends
// nothing; control characters are escaped.
TEST_F(SimOutputTest, JsonTextThatIsNotUtf8) {
  SimOutput& output = Make(/*json=*/true);
  output.Note(
      std::string("a\xff"
                  "b\tc\x01"));
  const std::vector<std::string> lines = Out();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"event\":\"note\",\"text\":\"a\xef\xbf\xbd"
            "b\\tc\\u0001\"}");
}

// As text, refusals and errors go to the error stream; the usage follows an
// error that asks for it.
TEST_F(SimOutputTest, TextRefusalsAndErrorsGoToTheErrorStream) {
  SimOutput& output = Make(/*json=*/false);
  output.Refusals("x.scenario", {"x.scenario:4: bad line"});
  output.Error("unknown option --frob", "usage: kova-sim\n  more\n");
  output.Note("n");
  EXPECT_EQ(Out(), std::vector<std::string>{"note: n"});
  EXPECT_EQ(Err(),
            (std::vector<std::string>{"x.scenario:4: bad line", "kova-sim: unknown option --frob",
                                      "usage: kova-sim", "  more"}));
}

// As text, what a scenario wrote reaches the terminal escaped as the JSON
// output escapes it: an ESC sequence in a step is shown, not run, and a NUL
// in a refusal no longer hides the rest of it; every kind of line, on either
// stream.
TEST_F(SimOutputTest, TextEscapesControlBytes) {
  SimOutput& output = Make(/*json=*/false);
  const std::string raw("x\x1b[2J\0y\x7f\xc2\x9b\xff\tz\xc3\xa9", 15);
  const std::string shown = "x\\u001b[2J\\u0000y\\u007f\\u009b\xef\xbf\xbd\\tz\xc3\xa9";
  output.StepStarted(StepOf(3, raw));
  output.ExpectResult(StepOf(4, raw), "repeat 1/2", /*held=*/false, raw);
  output.Note(raw);
  output.Failure(raw);
  output.Refusals("x.scenario", {"x.scenario:5: " + raw});
  output.Error(raw);
  EXPECT_EQ(Out(),
            (std::vector<std::string>{
                "> " + shown, "  FAILED: " + shown + " (x.scenario:4, repeat 1/2: " + shown + ")",
                "note: " + shown, "  FAILED: " + shown}));
  EXPECT_EQ(Err(), (std::vector<std::string>{"x.scenario:5: " + shown, "kova-sim: " + shown}));
}

TEST_F(SimOutputTest, QuietLeavesOutAtomsStepsAndHeldExpectations) {
  SimOutput& output = Make(/*json=*/false, /*quiet=*/true);
  output.Atom(Drop());
  output.StepStarted(StepOf(1, "spawn"));
  output.ExpectResult(StepOf(2, "expect a"), "", true, "");
  output.Detail("a fault");
  output.ExpectResult(StepOf(3, "expect b"), "", false, "saw 0");
  output.Note("kept");
  EXPECT_EQ(Out(),
            (std::vector<std::string>{"  FAILED: expect b (x.scenario:3: saw 0)", "note: kept"}));
  EXPECT_EQ(output.held(), 1u);
  EXPECT_EQ(output.failed(), 1u);
}

// The books in the text summary: the stats service's own record (atoms that
// it refused, or lost when it died) apart from the library's drops, and the
// balance of all four.
TEST_F(SimOutputTest, TextSummaryBooksNameTheServicesOwnRecordApartFromDrops) {
  SimOutput& output = Make(/*json=*/false);
  SimOutput::Summary summary;
  summary.transport = "hal";
  summary.atoms = {{100031, 3}};
  summary.producedAtoms = 7;
  summary.refusedAtoms = 2;
  summary.lostAtoms = 1;
  summary.droppedAtoms = 1;
  summary.droppedBy = {{"failed transaction", 1}};
  output.Print(summary);
  const std::vector<std::string> lines = Out();
  const auto reconnections = std::find(lines.begin(), lines.end(), "  reconnections: 0");
  ASSERT_NE(reconnections, lines.end());
  const std::vector<std::string> books = {
      "  atoms refused by the stats service: 2",
      "  atoms lost with the stats service (queued when it died): 1",
      "  atoms dropped: 1 (failed transaction 1)",
      "  atoms produced: 7 (delivered 3 + refused 2 + lost 1 + dropped 1: balanced)",
  };
  ASSERT_GE(lines.end() - reconnections, static_cast<std::ptrdiff_t>(books.size() + 1));
  EXPECT_EQ(std::vector<std::string>(reconnections + 1, reconnections + 1 + books.size()), books);
}

// The capture's result closes the books: whole, or incomplete with why, in
// text and JSON alike; a run without --capture has no such line.
// The lines that one summary prints, as text or JSON.
std::vector<std::string> PrintedSummary(const SimOutput::Summary& summary, bool json) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  FILE* errors = fopen("/dev/null", "w");
  SimOutput output(out, errors, json, /*quiet=*/false);
  output.Print(summary);
  EXPECT_TRUE(output.Close());  // closes `out`
  fclose(errors);
  std::vector<std::string> lines;
  std::string text(buffer, size);
  free(buffer);
  for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
    end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

TEST(SimOutputSummaryTest, TheSummarySaysWhetherTheCaptureIsWhole) {
  struct Case {
    std::optional<SimOutput::CaptureSummary> capture;
    std::string text;  // "" for none
    std::string json;  // the "capture" field's JSON, "" for none
  };
  const Case cases[] = {
      {std::nullopt, "", ""},
      {SimOutput::CaptureSummary{"a.kcap", 24, ""}, "  capture: 24 lines in a.kcap",
       R"({"complete":true,"file":"a.kcap","lines":24})"},
      {SimOutput::CaptureSummary{"b.kcap", 9, "cannot write the capture b.kcap: File too large"},
       "  capture: incomplete, 9 lines in b.kcap (cannot write the capture b.kcap: File too large)",
       R"({"complete":false,"error":"cannot write the capture b.kcap: File too large","file":"b.kcap","lines":9})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool json : {false, true}) {
      SimOutput::Summary summary;
      summary.transport = "hal";
      summary.capture = c.capture;
      const std::vector<std::string> lines = PrintedSummary(summary, json);
      if (json) {
        ASSERT_EQ(lines.size(), 1u);
        const nlohmann::json event = nlohmann::json::parse(lines[0]);
        if (c.json.empty()) {
          EXPECT_FALSE(event.contains("capture")) << lines[0];
        } else {
          EXPECT_EQ(event["capture"], nlohmann::json::parse(c.json)) << lines[0];
        }
        continue;
      }
      const bool found = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("  capture: ", 0) == 0;
      });
      if (c.text.empty()) {
        EXPECT_FALSE(found);
      } else {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.text), lines.end());
      }
    }
  }
}

// As text, a run of identical notes (50 messages lost alike) prints its
// first note as it comes and, once the run ends, one line with the count of
// them all; a step's line does not end the run, any other line does (a
// quiet run's left-out details print nothing, so they end nothing). As
// JSON, each note is an event.
TEST(SimOutputNotesTest, ARunOfIdenticalNotesPrintsTheFirstAndThenTheirCount) {
  // Each action: "note TEXT", "detail TEXT", "step TEXT", "failure TEXT",
  // "expect" (one that held), "stop", "summary" (its first line only is
  // expected) or "close".
  struct Case {
    const char* name;
    bool quiet;
    std::vector<std::string> actions;
    std::vector<std::string> text;  // the output's lines
  };
  const std::string lost =
      "drop_detect's message type 6 was lost: the daemon had no client connected";
  const Case cases[] = {
      {"one note alone", false, {"note " + lost, "note other"}, {"note: " + lost, "note: other"}},
      {"a run ended by another note",
       false,
       {"note " + lost, "note " + lost, "note " + lost, "note other"},
       {"note: " + lost, "note: 3 × " + lost, "note: other"}},
      {"steps between do not end the run",
       false,
       {"note " + lost, "step s1", "note " + lost, "step s2", "note " + lost, "expect"},
       {"note: " + lost, "> s1", "> s2", "note: 3 × " + lost, "  ok: expect e"}},
      {"a failure ends it",
       false,
       {"note a", "note a", "failure f"},
       {"note: a", "note: 2 × a", "  FAILED: f"}},
      {"two runs",
       false,
       {"note a", "note a", "note b", "note b", "note a"},
       {"note: a", "note: 2 × a", "note: b", "note: 2 × b", "note: a"}},
      {"the summary ends it",
       false,
       {"note a", "note a", "summary"},
       {"note: a", "note: 2 × a", "", "summary (hal transport, 0.0 s)"}},
      {"a stop ends it",
       false,
       {"note a", "note a", "stop"},
       {"note: a", "note: 2 × a", "stopped: stopped"}},
      {"the close ends it", false, {"note a", "note a", "close"}, {"note: a", "note: 2 × a"}},
      {"details are notes",
       false,
       {"detail a", "note a", "detail a", "note b"},
       {"note: a", "note: 3 × a", "note: b"}},
      {"a quiet run's details end nothing",
       true,
       {"note a", "detail x", "note a", "note b"},
       {"note: a", "note: 2 × a", "note: b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool json : {false, true}) {
      char* buffer = nullptr;
      size_t size = 0;
      FILE* out = open_memstream(&buffer, &size);
      FILE* errors = fopen("/dev/null", "w");
      SimOutput output(out, errors, json, c.quiet);
      size_t notes = 0;
      for (const std::string& action : c.actions) {
        const std::string word = action.substr(0, action.find(' '));
        const std::string rest = action.substr(std::min(action.size(), word.size() + 1));
        if (word == "note") {
          output.Note(rest);
          ++notes;
        } else if (word == "detail") {
          output.Detail(rest);
          if (!c.quiet) ++notes;
        } else if (word == "step") {
          output.StepStarted(StepOf(1, rest));
        } else if (word == "failure") {
          output.Failure(rest);
        } else if (word == "expect") {
          output.ExpectResult(StepOf(2, "expect e"), "", true, "");
        } else if (word == "stop") {
          output.Stopped("timeout", "", "stopped");
        } else if (word == "summary") {
          SimOutput::Summary summary;
          summary.transport = "hal";
          output.Print(summary);
        }
      }
      EXPECT_TRUE(output.Close());
      fclose(errors);
      std::vector<std::string> lines;
      const std::string text(buffer, size);
      free(buffer);
      for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
      }
      if (json) {
        const size_t events = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
          return l.find("\"event\":\"note\"") != std::string::npos;
        });
        EXPECT_EQ(events, notes) << text;
        continue;
      }
      ASSERT_GE(lines.size(), c.text.size()) << text;
      EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.text.size()), c.text)
          << text;
    }
  }
}

// Once the run has begun, a run's count says when its first note came.
TEST(SimOutputNotesTest, ARunsCountSaysWhenItsFirstNoteCame) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  FILE* errors = fopen("/dev/null", "w");
  SimOutput output(out, errors, /*json=*/false, /*quiet=*/false);
  output.Begin(std::chrono::steady_clock::now());
  output.Note("a");
  output.Note("a");
  output.Note("b");
  EXPECT_TRUE(output.Close());
  fclose(errors);
  const std::string text(buffer, size);
  free(buffer);
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(^\[ *[0-9.]+s\] note: a\n\[ *[0-9.]+s\] note: 2 × a \(the first at ([0-9.]+)s\)\n\[ *[0-9.]+s\] note: b\n$)")))
      << text;
}

// After Stopped(), the scenario's thread may still print: only the summary
// follows the stop line.
TEST_F(SimOutputTest, OnlyTheSummaryFollowsAStop) {
  SimOutput& output = Make(/*json=*/false);
  output.Note("before");
  output.Stopped("timeout", "", "the run passed its --timeout of 1s");
  output.Note("after");
  output.ExpectResult(StepOf(2, "expect a"), "", true, "");
  SimOutput::Summary summary;
  summary.transport = "socket";
  summary.partial = true;
  output.Print(summary);
  const std::vector<std::string> lines = Out();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "note: before");
  EXPECT_EQ(lines[1], "stopped: the run passed its --timeout of 1s");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "partial summary (socket transport, 0.0 s)");
  for (const std::string& line : lines) EXPECT_EQ(line.find("after"), std::string::npos);
}

// A full disk: the first line that cannot be written ends the output, the
// callback runs once, and the reason is kept for the one-line report.
TEST_F(SimOutputTest, AWriteThatFailsEndsTheOutputOnce) {
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  err_ = open_memstream(&err_buffer_, &err_size_);
  SimOutput output(full, err_, /*json=*/true, /*quiet=*/false);
  int failures = 0;
  output.OnWriteFailure([&failures] { ++failures; });
  EXPECT_EQ(output.writeError(), "");
  output.Note("one");
  output.Note("two");
  SimOutput::Summary summary;
  output.Print(summary);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(output.writeError(), "No space left on device");
  EXPECT_FALSE(output.Close());
  EXPECT_FALSE(output.Close());
  EXPECT_EQ(output.writeError(), "No space left on device");
  EXPECT_TRUE(Err().empty());
}

// Nothing written, but the stream cannot be closed cleanly either: Close()
// says so.
TEST_F(SimOutputTest, ACloseThatFailsIsAWriteFailure) {
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("buffered", full);  // written out only by the close
  err_ = open_memstream(&err_buffer_, &err_size_);
  SimOutput output(full, err_, /*json=*/false, /*quiet=*/false);
  EXPECT_FALSE(output.Close());
  EXPECT_EQ(output.writeError(), "No space left on device");
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
