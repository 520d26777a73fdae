/*
 * Turns scenario text into steps line by line, collecting a message for each refused line instead
 * of stopping at the first. ParseFile loads the text and passes it to Parse, which feeds the lines
 * to one LineReader; the reader hands finished steps to the RepeatBlocks object that Parse also
 * holds. Refusals travel as ScenarioRefusal exceptions and are caught per line in Parse, where
 * file and line number are added. Only after the last line does Parse call Finish on the blocks
 * and work out the whole-scenario checks and flags from the scenario's steps.
 */
#include "tools/kova-sim/engine/scenario_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <utility>

#include "sim/text/errno_text.h"
#include "tools/kova-sim/engine/repeat_blocks.h"
#include "tools/kova-sim/engine/scenario_commands.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

using std::chrono::milliseconds;

// `at TIME STEP`: takes the time off the front of `words` (and `quoted`)
// into `step`. `last_at` is the time of the 'at' line before (0 before the
// first: no time is negative), which it may not be earlier than.
void TakeAt(bool in_block, std::vector<std::string>* words, std::vector<bool>* quoted,
            milliseconds* last_at, Step* step) {
  if (words->size() < 3) throw ScenarioRefusal{"usage: at TIME STEP (e.g. at 1.5s display off)"};
  if (in_block) throw ScenarioRefusal{"'at' lines cannot be repeated (use wait)"};
  step->at = ScenarioWords::Duration((*words)[1]);
  // Equal times pass: after `at 2s`, `at 2000ms` is fine and `at 1500ms` is refused.
  if (*step->at < *last_at) {
    throw ScenarioRefusal{"at " + (*words)[1] + " is earlier than an 'at' line before it"};
  }
  *last_at = *step->at;
  if ((*words)[2] == "wait") throw ScenarioRefusal{"'at' and 'wait' do not go together"};
  // Both vectors lose the same two entries, because quoted[i] describes words[i]: `at 1.5s display
  // off` leaves `display off`, which is then parsed like a line without a time.
  words->erase(words->begin(), words->begin() + 2);
  quoted->erase(quoted->begin(), quoted->begin() + 2);
}

constexpr WordOf<TransportKind> kTransports[] = {{"hal", TransportKind::kHal},
                                                 {"socket", TransportKind::kSocket}};

// Reads one line after another: the lines of repeat blocks go to `blocks`,
// the transport line sets the transport, every other one becomes a step in
// `blocks`.
class LineReader {
 public:
  // `file` is kept by reference and `blocks` by pointer, so both must outlive the reader. Without
  // a chosen transport, lines are read for the HAL until a transport line says otherwise.
  LineReader(const std::string& file, std::optional<TransportKind> chosen, RepeatBlocks* blocks)
      : file_(file),
        chosen_(chosen),
        transport_(chosen.value_or(TransportKind::kHal)),
        blocks_(blocks) {}

  TransportKind transport() const { return transport_; }
  int transportLine() const { return transport_line_; }

  // Line `number`; a bad one is refused with ScenarioRefusal.
  void Read(const std::string& line, int number) {
    std::vector<bool> quoted;
    std::vector<std::string> words = ScenarioWords::Split(line, &quoted);
    if (words.empty()) return;
    if (words[0] == "transport") return TakeTransport(words, quoted, number);
    // Lines that the blocks take end here and leave any_step_ alone. For the others it is set
    // before the step is parsed, so even a step that is then refused bars a later transport line.
    if (blocks_->Take(words, number)) return;
    any_step_ = true;
    Step step;
    step.file = file_;
    step.line = number;
    // Built before TakeAt shortens the words, so the source text keeps its `at TIME`.
    step.source = ScenarioWords::SourceText(words, quoted);
    if (words[0] == "at") TakeAt(blocks_->inside(), &words, &quoted, &last_at_, &step);
    ScenarioCommands::Parse(CommandLine{words, quoted, transport_}, &step);
    blocks_->Add(std::move(step));
  }

 private:
  // `transport hal | socket`, before every step: the steps after it are read
  // for that transport, which the run's own must be.
  void TakeTransport(const std::vector<std::string>& words, const std::vector<bool>& quoted,
                     int number) {
    // A quoted name is refused like an unknown one; the size test comes first because quoted[1]
    // needs a second word.
    const WordOf<TransportKind>* named =
        words.size() == 2 && !quoted[1] ? FindWord(kTransports, words[1]) : nullptr;
    if (named == nullptr) throw ScenarioRefusal{"usage: transport hal | socket"};
    if (transport_line_ != 0) {
      throw ScenarioRefusal{"the transport is named twice (first on line " +
                            std::to_string(transport_line_) + ")"};
    }
    if (any_step_ || blocks_->inside()) {
      throw ScenarioRefusal{"transport goes before the first step, outside repeat blocks"};
    }
    // Both are stored before the comparison with the run's transport. After a mismatch the
    // remaining lines are thus read for the transport that the scenario names, which avoids
    // follow-on refusals, and a second transport line is still noticed.
    transport_line_ = number;
    transport_ = named->value;
    if (chosen_ && *chosen_ != named->value) {
      throw ScenarioRefusal{std::string("this scenario runs on the ") + named->text +
                            " transport: it needs --transport " + named->text + " (this run uses " +
                            TransportName(*chosen_) + ")"};
    }
  }

  const std::string& file_;
  const std::optional<TransportKind> chosen_;
  TransportKind transport_;
  RepeatBlocks* const blocks_;
  milliseconds last_at_{0};
  bool any_step_ = false;
  int transport_line_ = 0;
};

// Reads the whole of the scenario at `path` ("-": standard input) into
// `contents`: "" when it could, else why not.
std::string ReadText(const std::string& path, std::string* contents) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the scenario: " + text::ErrnoText(errno);
  std::string why;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    why = "cannot read the scenario: " + text::ErrnoText(EISDIR);
  }
  char chunk[65536];
  while (why.empty()) {
    const ssize_t count = read(fd, chunk, sizeof(chunk));
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before it got any data, so it is tried again.
      if (errno == EINTR) continue;
      why = "cannot read the scenario: " + text::ErrnoText(errno);
    } else if (contents->size() + static_cast<size_t>(count) > ScenarioParser::kMaxFileBytes) {
      // The size is tested before the append, so `contents` never grows past the limit; exactly
      // kMaxFileBytes is still accepted. A non-empty `why` ends the loop.
      why =
          "the scenario is larger than " + std::to_string(ScenarioParser::kMaxFileBytes) + " bytes";
    } else {
      contents->append(chunk, static_cast<size_t>(count));
    }
  }
  if (!standard_input) close(fd);
  return why;
}

bool AnyStep(const Scenario& scenario, bool (*is)(const Step& step)) {
  return std::any_of(scenario.steps.begin(), scenario.steps.end(), is);
}

}  // namespace

bool ScenarioParser::Parse(const std::string& text, const std::string& file,
                           std::optional<TransportKind> transport, Scenario* scenario,
                           std::vector<std::string>* errors) {
  return Parse(text, file, transport, Parameters(), scenario, errors);
}

bool ScenarioParser::Parse(const std::string& text, const std::string& file,
                           std::optional<TransportKind> transport, const Parameters& overrides,
                           Scenario* scenario, std::vector<std::string>* errors) {
  *scenario = Scenario();
  scenario->file = file;
  // The caller's vector may already hold errors, so success is judged by whether it grew, not by
  // whether it is empty.
  const size_t errors_before = errors->size();
  RepeatBlocks blocks(overrides);
  LineReader reader(file, transport, &blocks);
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    try {
      reader.Read(line, number);
    } catch (const ScenarioRefusal& refusal) {
      errors->push_back(file + ":" + std::to_string(number) + ": " + refusal.reason);
    }
  }
  // Finish can add errors of its own, so the tests below compare the count afresh.
  blocks.Finish(file, errors->size() == errors_before, scenario, errors);
  // Taken after the loop, since a transport line may have changed it; the line number stays 0 when
  // there was none.
  scenario->transport = reader.transport();
  scenario->transportLine = reader.transportLine();
  const bool has_spawn =
      AnyStep(*scenario, [](const Step& step) { return step.kind == Step::Kind::kSpawn; });
  // Reported only when there are no other errors: the spawn line itself may be among the refused
  // ones, and the message would then mislead.
  if (!has_spawn && errors->size() == errors_before) {
    errors->push_back(file +
                      ": no spawn step: the scenario never calls "
                      "SpawnKovaNanoappClientsAsync (add a line 'spawn')");
  }
  scenario->expectsWatchdog = AnyStep(*scenario, [](const Step& step) {
    return step.kind == Step::Kind::kCheck && step.check == Step::Check::kWatchdog;
  });
  scenario->injectsFaults =
      AnyStep(*scenario, [](const Step& step) { return step.kind == Step::Kind::kInject; });
  return errors->size() == errors_before;
}

bool ScenarioParser::ParseFile(const std::string& path, std::optional<TransportKind> transport,
                               Scenario* scenario, std::vector<std::string>* errors) {
  return ParseFile(path, transport, Parameters(), scenario, errors);
}

std::string ScenarioParser::FileName(const std::string& path) {
  return path == "-" ? "(standard input)" : path;
}

bool ScenarioParser::ParseFile(const std::string& path, std::optional<TransportKind> transport,
                               const Parameters& overrides, Scenario* scenario,
                               std::vector<std::string>* errors) {
  const std::string name = FileName(path);
  std::string text;
  const std::string why = ReadText(path, &text);
  // Text read before the failure is dropped, and the caller's scenario is reset so that it keeps
  // nothing from an earlier parse.
  if (!why.empty()) {
    *scenario = Scenario();
    scenario->file = name;
    errors->push_back(name + ": " + why);
    return false;
  }
  return Parse(text, name, transport, overrides, scenario, errors);
}

}  // namespace engine
}  // namespace kova
