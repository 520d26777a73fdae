/*
 * Checks a replay line while the scenario is being parsed: the capture is read and summed up in a
 * Survey, which Parse judges before it accepts the step. The step's `file` has to be set
 * beforehand, since Resolve derives the capture's path from it. Refusals are thrown, so a step
 * that fails a check is left partly filled, and LineReader does not add it to the blocks.
 */
#include "tools/kova-sim/engine/scenario_replay.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "sim/text/errno_text.h"
#include "tools/kova-sim/engine/replayer.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

// What reading a capture through found.
struct Survey {
  uint64_t records = 0;
  uint64_t errors = 0;
  std::string shown;       // the first kErrorsShown errors
  std::string packetLine;  // the first packet line's "NAME:LINE", when the run cannot play it
};

// Reads the capture `path` through; refuses one that is not a file that can
// be read.
Survey Read(const std::string& path, TransportKind transport) {
  // Only a file: a device or a pipe could block, or never end.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw ScenarioRefusal{"replay: " + path +
                          ": cannot read the capture: " + text::ErrnoText(errno)};
  }
  if (!S_ISREG(status.st_mode)) {
    throw ScenarioRefusal{"replay: " + path + ": cannot read the capture: not a regular file"};
  }
  FILE* in = fopen(path.c_str(), "re");
  if (in == nullptr) {
    throw ScenarioRefusal{"replay: " + path +
                          ": cannot read the capture: " + text::ErrnoText(errno)};
  }
  Survey survey;
  int read_error = 0;
  Replayer::ForEachLine(
      in, path,
      [&](const Replayer::Line& line) {
        if (line.error != nullptr) {
          // All bad lines are counted but only the first three are quoted: five of them give three
          // reasons joined by "; ", to which Parse adds "; and 2 more".
          if (++survey.errors <= ScenarioReplay::kErrorsShown) {
            survey.shown += (survey.errors == 1 ? "" : "; ") + *line.error;
          }
          return true;
        }
        ++survey.records;
        // A packet line still counts as a record, and only the first misplaced one is noted.
        // Refusing it is left to Parse, which reports malformed lines ahead of it.
        if (line.record->kind == CaptureRecord::Kind::kPacket &&
            transport != TransportKind::kSocket && survey.packetLine.empty()) {
          survey.packetLine = path + ":" + std::to_string(line.number);
        }
        return true;
      },
      &read_error);
  fclose(in);
  // Tested after fclose, so the stream is closed on this path too; a survey cut short by a read
  // error is not used.
  if (read_error != 0) {
    throw ScenarioRefusal{"replay: " + path +
                          ": cannot read the capture: " + text::ErrnoText(read_error)};
  }
  return survey;
}

}  // namespace

std::string ScenarioReplay::Resolve(const std::string& scenarioFile, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const size_t slash = scenarioFile.rfind('/');
  // A scenario name without a directory, such as that of standard input, leaves the path relative
  // to the working directory.
  if (slash == std::string::npos) return path;
  // `runs/a.txt` and `cap/b.txt` give `runs/cap/b.txt`; the + 1 keeps the slash.
  return scenarioFile.substr(0, slash + 1) + path;
}

void ScenarioReplay::Parse(const CommandLine& line, Step* step) {
  // The size test guards both index accesses. A quoted "strict" is not the keyword and goes on to
  // the word check.
  const bool strict = line.words.size() == 3 && line.word(2) == "strict" && !line.quoted[2];
  if (!strict) {
    line.ExpectWords(2, "replay FILE [strict] (a capture, relative to the scenario's file)");
  }
  step->kind = Step::Kind::kReplay;
  step->strict = strict;
  step->text = Resolve(step->file, line.word(1));
  const Survey survey = Read(step->text, line.transport);
  if (survey.errors > 0) {
    throw ScenarioRefusal{"replay: " + survey.shown +
                          (survey.errors > kErrorsShown
                               ? "; and " + std::to_string(survey.errors - kErrorsShown) + " more"
                               : "")};
  }
  if (survey.records == 0) {
    throw ScenarioRefusal{"replay " + step->text +
                          ": the capture holds no message or display line"};
  }
  if (!survey.packetLine.empty()) {
    throw ScenarioRefusal{"replay " + survey.packetLine +
                          ": a packet line (a host message) needs --transport socket (this run "
                          "uses " +
                          TransportName(line.transport) + ")"};
  }
  step->captureRecords = survey.records;
}

}  // namespace engine
}  // namespace kova
