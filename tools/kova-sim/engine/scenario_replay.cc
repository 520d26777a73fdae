/*
 * Handles `replay FILE`: resolves the path, reads the capture while the scenario is being parsed
 * and attaches it to the step. An unreadable or unsuitable capture is thus refused at its scenario
 * line, before anything runs.
 */
#include "tools/kova-sim/engine/scenario_replay.h"

#include <memory>
#include <vector>

#include "tools/kova-sim/engine/capture_reader.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace sim {
namespace {

// The capture's errors, the first few of them.
std::string Errors(const std::vector<std::string>& errors) {
  std::string text;
  for (size_t i = 0; i < errors.size() && i < ScenarioReplay::kErrorsShown; ++i) {
    text += (i == 0 ? "" : "; ") + errors[i];
  }
  // Counts the errors left out: with kErrorsShown + 2 errors the text ends in "; and 2 more".
  if (errors.size() > ScenarioReplay::kErrorsShown) {
    text += "; and " + std::to_string(errors.size() - ScenarioReplay::kErrorsShown) + " more";
  }
  return text;
}

// Refuses a capture that this run cannot play.
void CheckPlayable(const Capture& capture, TransportKind transport) {
  if (capture.records.empty()) {
    throw ScenarioRefusal{"replay " + capture.name +
                          ": the capture holds no message or display line"};
  }
  // Stops at the first packet line that does not fit; captures without packet lines pass on either
  // transport.
  for (const CaptureRecord& record : capture.records) {
    if (record.kind == CaptureRecord::Kind::kPacket && transport != TransportKind::kSocket) {
      throw ScenarioRefusal{"replay " + capture.name + ":" + std::to_string(record.line) +
                            ": a packet line (a host message) needs --transport socket (this run "
                            "uses " +
                            TransportName(transport) + ")"};
    }
  }
}

}  // namespace

// For scenario "a/b/fall.txt", "x.cap" becomes "a/b/x.cap". Absolute paths, and scenario files
// named without a directory, leave the path as it is.
std::string ScenarioReplay::Resolve(const std::string& scenarioFile, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const size_t slash = scenarioFile.rfind('/');
  if (slash == std::string::npos) return path;
  return scenarioFile.substr(0, slash + 1) + path;
}

void ScenarioReplay::Parse(const CommandLine& line, Step* step) {
  line.ExpectWords(2, "replay FILE (a capture, relative to the scenario's file)");
  step->kind = Step::Kind::kReplay;
  // step->file must already be set; LineReader does so before parsing the command.
  step->text = Resolve(step->file, line.word(1));
  auto capture = std::make_shared<Capture>();
  std::vector<std::string> errors;
  if (!CaptureReader::ReadFile(step->text, capture.get(), &errors)) {
    throw ScenarioRefusal{"replay: " + Errors(errors)};
  }
  CheckPlayable(*capture, line.transport);
  // Attached last, so a step never holds a capture that failed a check.
  step->capture = std::move(capture);
}

}  // namespace sim
}  // namespace kova
