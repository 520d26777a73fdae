// Fuzzes kova-sim's scenario parser (ScenarioParser::Parse): any bytes as the
// text of a scenario file, parsed for each transport and for none (the
// scenario's own).
//
// Whatever the text, the parser either accepts it or refuses it, and:
//   - every line that holds a step (words, or a quoted string that does not
//     parse) is accounted for exactly once: as a step or as one error
//     "FILE:LINE: reason", with LINE within the text's line count and a
//     reason; a line of the repeat blocks (param, repeat, end) or the
//     transport line is never a step and has at most one error; the only
//     other error is the file's own "FILE: reason", alone;
//   - the steps are read for the scenario's transport: the one that its
//     `transport` line names (a run's other transport is refused at that
//     line), else the run's, else the HAL; without a run's transport the
//     parse is the one for the scenario's own, error for error;
//   - every parsed step is well-formed for its kind (CheckStep): durations and
//     times within an hour, `at` times not decreasing, counts, actions (only
//     a step of their kind sets one), nanoapps and payload sizes within what
//     the format allows, and steps of the other transport refused;
//   - the repeat blocks form a tree (CheckBlocks) that holds every step once,
//     in the order written, with counts within RepeatBlocks::kMaxCount, at
//     most RepeatBlocks::kMaxDepth deep (so that no walk of it recurses
//     deeper), and `at` steps only outside repeat blocks;
//   - the steps print as kova-sim prints them (their source text, inside
//     repeat blocks with their counts, after the transport line), and that
//     text parses again to the same steps and blocks: what the run log shows
//     is what ran;
//   - the transport changes only the steps of a transport: every other line
//     parses to the same step, or the same error, on both.
// Properties that must hold are checked with a trap, so libFuzzer reports them
// like a crash. The parser logs nothing.
//
// A new kind of step shows up at compile time: CheckStep's switch has no
// default.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/kova-sim/engine/atom_catalog.h"
#include "tools/kova-sim/engine/capture_reader.h"
#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/kova-sim/engine/repeat_blocks.h"
#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/scenario_commands.h"
#include "tools/kova-sim/engine/scenario_injection.h"
#include "tools/kova-sim/engine/scenario_parser.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace {

using kova::engine::AtomCatalog;
using kova::engine::Expectation;
using kova::engine::FieldMatch;
using kova::engine::RepeatBlocks;
using kova::engine::Scenario;
using kova::engine::ScenarioCommands;
using kova::engine::ScenarioInjection;
using kova::engine::ScenarioParser;
using kova::engine::ScenarioRefusal;
using kova::engine::ScenarioWords;
using kova::engine::Step;
using kova::engine::TransportKind;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// The largest input: scenario files are small, and the parser is linear in
// its input.
constexpr size_t kMaxInputSize = 32768;
constexpr size_t kMaxSpawnCallers = 16;
// The name that errors carry.
const std::string kFile = "fuzz.scenario";

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The lines as the parser reads them (std::getline): split at '\n', the text
// after the last one a line only when it is not empty.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What a line holds: blanks or a comment, a line of the repeat blocks, or a
// step (good or bad).
enum class LineKind { kNothing, kBlock, kStep };

LineKind KindOf(const std::string& line) {
  try {
    std::vector<bool> quoted;
    const std::vector<std::string> words = ScenarioWords::Split(line, &quoted);
    if (words.empty()) return LineKind::kNothing;
    const bool block =
        words[0] == "param" || words[0] == "repeat" || words[0] == "end" || words[0] == "transport";
    return block ? LineKind::kBlock : LineKind::kStep;
  } catch (const ScenarioRefusal&) {
    return LineKind::kStep;  // a bad quoted string: refused as a line of its own
  }
}

bool InWindow(milliseconds duration) {
  return duration >= milliseconds(0) && duration <= ScenarioWords::kMaxDuration;
}

bool IsNanoapp(const std::string& name) {
  return name == "drop_detect" || name == "ip_health" || name == "ar_bridge" ||
         name == "structural_health";
}

void CheckExpectation(const Expectation& expect) {
  check(InWindow(expect.window));
  switch (expect.quantity) {
    case Expectation::Quantity::kAtLeast:
      check(expect.count >= 1);
      break;
    case Expectation::Quantity::kNone:
      check(expect.count == 0);
      break;
    case Expectation::Quantity::kExactly:
      break;
  }
  switch (expect.subject) {
    case Expectation::Subject::kAtom:
      for (const FieldMatch& field : expect.fields) {
        check(!field.name.empty() && !field.literal.empty());
        const auto index = AtomCatalog::FieldIndex(expect.atomId, field.name);
        check(index.has_value() && *index == field.index);
        // A known atom's values stop at its last.
        if (const AtomCatalog::Entry* entry = AtomCatalog::Find(expect.atomId)) {
          check(field.index < entry->fields.size());
        }
      }
      break;
    case Expectation::Subject::kHostMessage:
      check(IsNanoapp(expect.nanoapp));
      check(expect.fields.empty());
      break;
    case Expectation::Subject::kConnection:
    case Expectation::Subject::kDropped:
    case Expectation::Subject::kRefused:
      check(expect.fields.empty() && expect.nanoapp.empty());
      break;
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An `inject` step names a call of the fault layer and, when it arms, a real
// errno, a probability, a window and threads of the library, each once.
void CheckInjection(const Step& step) {
  const kova::engine::Injection& injection = step.injection;
  check(step.payload.empty());
  if (injection.off) {
    check(injection.call == "all" || Listed(ScenarioInjection::Calls(), injection.call));
    check(step.duration == milliseconds(0) && injection.error == 0 && injection.threads.empty());
    return;
  }
  check(Listed(ScenarioInjection::Calls(), injection.call));
  check(step.duration > milliseconds(0) && InWindow(step.duration));
  check(injection.error > 0 &&
        ScenarioInjection::ErrnoOf(strerrorname_np(injection.error)) == injection.error);
  check(injection.rate > 0 && injection.rate <= 1);
  check(injection.times == -1 || injection.times >= 1);
  std::vector<std::string> threads = injection.threads;
  for (const std::string& thread : threads)
    check(Listed(ScenarioInjection::LibraryThreads(), thread));
  std::sort(threads.begin(), threads.end());
  check(std::adjacent_find(threads.begin(), threads.end()) == threads.end());
}

// What every step holds: its place in the file, its payload's bound, and
// only its own kind's action.
void CheckStepFields(const Step& step) {
  check(step.file == kFile);
  check(!step.source.empty() && step.source.find('\n') == std::string::npos);
  if (step.at) check(InWindow(*step.at));
  check(step.payload.size() <= ScenarioWords::kMaxPayloadBytes);
  // Only a step of its kind sets an action; the others keep the first one.
  check(step.kind == Step::Kind::kStats || step.stats == Step::Stats{});
  check(step.kind == Step::Kind::kDaemon || step.daemon == Step::Daemon{});
  check(step.kind == Step::Kind::kHal || step.hal == Step::Hal{});
  check(step.kind == Step::Kind::kCheck || step.check == Step::Check{});
}

// The steps of the script itself: waiting, spawning, creating, marking,
// advancing and replaying.
void CheckScriptStep(const Step& step) {
  switch (step.kind) {
    case Step::Kind::kWait:
      check(!step.at);
      check(InWindow(step.duration));
      break;
    case Step::Kind::kSpawn:
      check(step.count >= 1 && step.count <= kMaxSpawnCallers);
      break;
    case Step::Kind::kCreate:
      check(EndsWith(step.source, "create structural_health"));
      break;
    case Step::Kind::kMark:
      check(EndsWith(step.source, "resources mark"));
      break;
    case Step::Kind::kAdvance:
      check(step.duration.count() > 0 && step.duration <= ScenarioCommands::kMaxAdvance);
      break;
    case Step::Kind::kReplay:
      // The capture was read with the scenario, and this transport plays it.
      check(!step.text.empty() && step.captureRecords > 0);
      break;
    default:
      break;
  }
}

void CheckStatsStep(const Step& step) {
  check(InWindow(step.duration));
  check(!step.on || step.stats == Step::Stats::kFailing);
  check(step.duration == milliseconds(0) || step.stats == Step::Stats::kSlow ||
        step.stats == Step::Stats::kStall);
}

// A daemon step runs on the socket transport; a HAL or hub step on the HAL.
void CheckTransportStep(const Step& step, TransportKind transport) {
  if (step.kind == Step::Kind::kDaemon) {
    check(transport == TransportKind::kSocket);
    check(step.payload.empty() != (step.daemon == Step::Daemon::kRaw));
    return;
  }
  check(transport == TransportKind::kHal);
  if (step.kind == Step::Kind::kHal) {
    check(InWindow(step.duration));
    check(step.duration == milliseconds(0) || step.hal == Step::Hal::kSlow);
  }
}

void CheckNanoappSend(const Step& step) {
  check(IsNanoapp(step.nanoapp));
  if (step.raw) return;
  // The events of the format, each with its own message type.
  const uint32_t type = step.messageType;
  if (step.nanoapp == "drop_detect") {
    check(type >= kova::engine::DropEventMessageType(kova::engine::kMinDropEventVersion) &&
          type <= kova::engine::DropEventMessageType(kova::engine::kMaxDropEventVersion));
  } else if (step.nanoapp == "ip_health") {
    check(type == kova::engine::nanoapp_message::kBaroPeak);
  } else {
    check(step.nanoapp == "ar_bridge" && type == kova::engine::nanoapp_message::kMotionEvent);
  }
}

// What a step of each kind may hold.
void CheckStep(const Step& step, TransportKind transport) {
  CheckStepFields(step);
  switch (step.kind) {
    case Step::Kind::kWait:
    case Step::Kind::kSpawn:
    case Step::Kind::kCreate:
    case Step::Kind::kMark:
    case Step::Kind::kAdvance:
    case Step::Kind::kReplay:
      CheckScriptStep(step);
      break;
    case Step::Kind::kStats:
      CheckStatsStep(step);
      break;
    case Step::Kind::kDaemon:
    case Step::Kind::kHal:
    case Step::Kind::kHubRestart:
      CheckTransportStep(step, transport);
      break;
    case Step::Kind::kNanoappSend:
      CheckNanoappSend(step);
      break;
    case Step::Kind::kExpect:
      CheckExpectation(step.expect);
      break;
    case Step::Kind::kInject:
      CheckInjection(step);
      break;
    case Step::Kind::kCheck:
    case Step::Kind::kSettle:
      check(InWindow(step.duration));
      break;
    case Step::Kind::kDisplay:
    case Step::Kind::kForget:
      break;
  }
}

// The blocks form a tree under blocks[0] (run once) that holds every step
// once, in the order written; `at` steps are not repeated.
void CheckBlocks(const Scenario& scenario) {
  const std::vector<Scenario::Block>& blocks = scenario.blocks;
  check(!blocks.empty() && blocks[0].count == 1);
  size_t nextStep = 0;
  size_t nextBlock = 1;
  // Depth-first, as Scenario::Walk runs them: steps and blocks come in the
  // order in which they were written.
  std::vector<std::pair<size_t, size_t>> stack{{0, 0}};  // block, next item
  while (!stack.empty()) {
    auto& [block, at] = stack.back();
    if (at == blocks[block].items.size()) {
      stack.pop_back();
      continue;
    }
    const Scenario::Item item = blocks[block].items[at++];
    if (item.isBlock) {
      check(item.index == nextBlock++ && item.index < blocks.size());
      check(blocks[item.index].count <= RepeatBlocks::kMaxCount);
      stack.emplace_back(item.index, 0);
      // Below the whole file, at most kMaxDepth blocks: Print and kova-sim's
      // own walks recurse once per level.
      check(stack.size() - 1 <= RepeatBlocks::kMaxDepth);
    } else {
      check(item.index == nextStep++ && item.index < scenario.steps.size());
      if (scenario.steps[item.index].at) check(stack.size() == 1);
    }
  }
  check(nextStep == scenario.steps.size() && nextBlock == blocks.size());
  for (const auto& [name, value] : scenario.parameters) {
    check(!name.empty() && value <= RepeatBlocks::kMaxCount);
  }
}

// The scenario as kova-sim prints it: each step's source, inside its repeat
// blocks with their counts (the transport line goes first). `lines` gets
// each step's line in that text.
void Print(const Scenario& scenario, size_t block, std::string* text, std::vector<int>* lines) {
  for (const Scenario::Item& item : scenario.blocks[block].items) {
    if (item.isBlock) {
      *text += "repeat " + std::to_string(scenario.blocks[item.index].count) + "\n";
      Print(scenario, item.index, text, lines);
      *text += "end\n";
    } else {
      *text += scenario.steps[item.index].source + "\n";
      lines->push_back(static_cast<int>(std::count(text->begin(), text->end(), '\n')));
    }
  }
}

bool SameBlocks(const Scenario& a, const Scenario& b) {
  return std::equal(a.blocks.begin(), a.blocks.end(), b.blocks.begin(), b.blocks.end(),
                    [](const Scenario::Block& x, const Scenario::Block& y) {
                      return x.count == y.count &&
                             std::equal(x.items.begin(), x.items.end(), y.items.begin(),
                                        y.items.end(),
                                        [](const Scenario::Item& i, const Scenario::Item& j) {
                                          return i.isBlock == j.isBlock && i.index == j.index;
                                        });
                    });
}

bool SameFields(const std::vector<FieldMatch>& a, const std::vector<FieldMatch>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const FieldMatch& x, const FieldMatch& y) {
                      return x.name == y.name && x.index == y.index && x.literal == y.literal;
                    });
}

bool SameExpectation(const Expectation& a, const Expectation& b) {
  return a.quantity == b.quantity && a.count == b.count && a.subject == b.subject &&
         a.atomId == b.atomId && SameFields(a.fields, b.fields) && a.nanoapp == b.nanoapp &&
         a.messageType == b.messageType && a.window == b.window;
}

bool SameInjection(const kova::engine::Injection& a, const kova::engine::Injection& b) {
  return a.call == b.call && a.off == b.off && a.error == b.error && a.rate == b.rate &&
         a.times == b.times && a.seed == b.seed && a.threads == b.threads;
}

// Everything that a step does; where it was written aside.
bool SameStep(const Step& a, const Step& b) {
  return a.source == b.source && a.at == b.at && a.kind == b.kind && a.stats == b.stats &&
         a.daemon == b.daemon && a.hal == b.hal && a.check == b.check && a.duration == b.duration &&
         a.count == b.count && a.text == b.text && a.nanoapp == b.nanoapp &&
         a.messageType == b.messageType && a.payload == b.payload && a.raw == b.raw &&
         a.on == b.on && SameExpectation(a.expect, b.expect) &&
         SameInjection(a.injection, b.injection);
}

// The line number of an error "FILE:LINE: reason", 0 for the file's own
// "FILE: reason"; traps on anything else.
size_t ErrorLine(const std::string& error) {
  check(error.rfind(kFile + ":", 0) == 0);
  const size_t at = kFile.size() + 1;
  if (error.compare(at, 1, " ") == 0) {
    check(error.size() > at + 1);
    return 0;
  }
  size_t line = 0;
  size_t i = at;
  while (i < error.size() && error[i] >= '0' && error[i] <= '9' && i < at + 9) {
    line = line * 10 + static_cast<size_t>(error[i] - '0');
    ++i;
  }
  check(i > at && error[at] != '0');
  check(error.compare(i, 2, ": ") == 0 && error.size() > i + 2);
  return line;
}

struct Parsed {
  Scenario scenario;
  std::vector<std::string> errors;
};

// The transport that line `number` of `lines` names: "transport hal" or
// "transport socket" (the parser took it); traps on anything else.
TransportKind NamedTransport(const std::vector<std::string>& lines, int number) {
  check(number >= 1 && static_cast<size_t>(number) <= lines.size());
  std::vector<bool> quoted;
  const std::vector<std::string> words =
      ScenarioWords::Split(lines[static_cast<size_t>(number) - 1], &quoted);
  check(words.size() == 2 && words[0] == "transport" && !quoted[1]);
  check(words[1] == "hal" || words[1] == "socket");
  return words[1] == "hal" ? TransportKind::kHal : TransportKind::kSocket;
}

// The scenario's transport: the one it names, else the run's, else the HAL;
// a run's other one is refused at the transport line.
void CheckTransport(const Parsed& parsed, const std::vector<std::string>& lines,
                    std::optional<TransportKind> chosen) {
  const Scenario& scenario = parsed.scenario;
  if (scenario.transportLine == 0) {
    check(scenario.transport == chosen.value_or(TransportKind::kHal));
    return;
  }
  check(scenario.transport == NamedTransport(lines, scenario.transportLine));
  const std::string at = kFile + ":" + std::to_string(scenario.transportLine) + ": ";
  const bool refused =
      std::any_of(parsed.errors.begin(), parsed.errors.end(),
                  [&](const std::string& error) { return error.rfind(at, 0) == 0; });
  if (chosen && *chosen != scenario.transport) check(refused);
}

// Where the errors point.
struct ErrorLines {
  std::vector<size_t> ofSteps;  // the lines, of those that hold a step
  bool fileError = false;       // an error of the whole file
  size_t last = 0;              // the last line with an error, 0 if none
};

// Each error's line, checked against the text.
ErrorLines CheckErrorLines(const std::vector<std::string>& errors,
                           const std::vector<std::string>& lines) {
  ErrorLines found;
  for (const std::string& error : errors) {
    const size_t line = ErrorLine(error);
    if (line == 0) {
      found.fileError = true;
    } else {
      check(line <= lines.size());
      // One error per bad line, in order.
      check(line > found.last);
      found.last = line;
      if (KindOf(lines[line - 1]) == LineKind::kStep) found.ofSteps.push_back(line);
    }
  }
  // The file's own error (no spawn) comes only when every line is good.
  if (found.fileError) check(errors.size() == 1);
  return found;
}

// What the steps hold between them.
struct StepKinds {
  bool hasSpawn = false;
  bool injects = false;
};

// The steps come in the order of their lines, each on a step line without an
// error, and `at` times never go back.
StepKinds CheckStepLines(const Scenario& scenario, const std::vector<std::string>& lines,
                         const std::vector<size_t>& lineErrors) {
  StepKinds kinds;
  size_t previousLine = 0;
  std::optional<milliseconds> previousAt;
  size_t nextError = 0;
  for (const Step& step : scenario.steps) {
    check(step.line >= 1 && static_cast<size_t>(step.line) <= lines.size());
    check(KindOf(lines[static_cast<size_t>(step.line) - 1]) == LineKind::kStep);
    check(static_cast<size_t>(step.line) > previousLine);
    previousLine = static_cast<size_t>(step.line);
    while (nextError < lineErrors.size() && lineErrors[nextError] < previousLine) ++nextError;
    check(nextError == lineErrors.size() || lineErrors[nextError] != previousLine);
    CheckStep(step, scenario.transport);
    if (step.at) {
      check(!previousAt || *step.at >= *previousAt);
      previousAt = step.at;
    }
    kinds.hasSpawn = kinds.hasSpawn || step.kind == Step::Kind::kSpawn;
    kinds.injects = kinds.injects || step.kind == Step::Kind::kInject;
  }
  return kinds;
}

// Every line that holds a step is a step or an error, never both, never
// neither; blank lines, comments and the lines of repeat blocks are no step.
void CheckEveryStepLine(const Scenario& scenario, const std::vector<std::string>& lines,
                        const std::vector<size_t>& lineErrors) {
  size_t stepLines = 0;
  for (const std::string& line : lines) stepLines += KindOf(line) == LineKind::kStep ? 1 : 0;
  check(scenario.steps.size() + lineErrors.size() == stepLines);
}

// The scenario as kova-sim prints it, read back.
void CheckReprinted(const Scenario& scenario, std::optional<TransportKind> chosen) {
  std::string printed;
  if (scenario.transportLine != 0) {
    printed = std::string("transport ") + kova::engine::TransportName(scenario.transport) + "\n";
  }
  std::vector<int> printedLines;
  Print(scenario, 0, &printed, &printedLines);
  Scenario reread;
  std::vector<std::string> rereadErrors;
  check(ScenarioParser::Parse(printed, kFile, chosen, &reread, &rereadErrors));
  check(reread.transport == scenario.transport);
  check((reread.transportLine != 0) == (scenario.transportLine != 0));
  check(reread.steps.size() == scenario.steps.size());
  for (size_t i = 0; i < reread.steps.size(); ++i) {
    check(reread.steps[i].line == printedLines[i]);
    check(SameStep(reread.steps[i], scenario.steps[i]));
  }
  check(SameBlocks(reread, scenario));
  check(reread.expectsWatchdog == scenario.expectsWatchdog);
  check(reread.injectsFaults == scenario.injectsFaults);
}

Parsed CheckParse(const std::string& text, std::optional<TransportKind> chosen) {
  Parsed parsed;
  Scenario& scenario = parsed.scenario;
  std::vector<std::string>& errors = parsed.errors;
  const bool accepted = ScenarioParser::Parse(text, kFile, chosen, &scenario, &errors);
  check(accepted == errors.empty());
  check(scenario.file == kFile);

  const std::vector<std::string> lines = LinesOf(text);
  CheckTransport(parsed, lines, chosen);
  const ErrorLines errorLines = CheckErrorLines(errors, lines);
  const StepKinds kinds = CheckStepLines(scenario, lines, errorLines.ofSteps);
  CheckEveryStepLine(scenario, lines, errorLines.ofSteps);
  CheckBlocks(scenario);
  if (accepted) check(kinds.hasSpawn);
  if (accepted) check(scenario.injectsFaults == kinds.injects);
  if (!kinds.hasSpawn && errorLines.last == 0) check(errorLines.fileError);
  if (accepted) CheckReprinted(scenario, chosen);
  return parsed;
}

bool IsTransportStep(const Step& step) {
  return step.kind == Step::Kind::kDaemon || step.kind == Step::Kind::kHal ||
         step.kind == Step::Kind::kHubRestart;
}

// The transport changes only what becomes of the steps of a transport: every
// other line is the same step, or the same error, on both.
void CheckTransportsAgree(const Parsed& hal, const Parsed& socket) {
  const auto others = [](const Parsed& parsed) {
    std::vector<const Step*> steps;
    for (const Step& step : parsed.scenario.steps) {
      if (!IsTransportStep(step)) steps.push_back(&step);
    }
    return steps;
  };
  const std::vector<const Step*> halSteps = others(hal);
  const std::vector<const Step*> socketSteps = others(socket);
  check(halSteps.size() == socketSteps.size());
  for (size_t i = 0; i < halSteps.size(); ++i) {
    check(halSteps[i]->line == socketSteps[i]->line && SameStep(*halSteps[i], *socketSteps[i]));
  }
  // Errors of lines, but those of a step of the other transport (and the
  // file's own error, which comes only when no line has one).
  const auto lineErrors = [](const Parsed& parsed) {
    std::vector<std::string> errors;
    for (const std::string& error : parsed.errors) {
      // A block left open is judged only when no line was refused.
      if (ErrorLine(error) != 0 && error.find(" needs --transport ") == std::string::npos &&
          error.find(": repeat without an end") == std::string::npos) {
        errors.push_back(error);
      }
    }
    return errors;
  };
  check(lineErrors(hal) == lineErrors(socket));
}

// Without a run's transport, the text reads as with the scenario's own:
// `same` is that parse.
void CheckOwnTransport(const Parsed& own, const Parsed& same) {
  check(own.errors == same.errors);
  check(own.scenario.transport == same.scenario.transport);
  check(own.scenario.transportLine == same.scenario.transportLine);
  check(own.scenario.steps.size() == same.scenario.steps.size());
  for (size_t i = 0; i < own.scenario.steps.size(); ++i) {
    check(own.scenario.steps[i].line == same.scenario.steps[i].line);
    check(SameStep(own.scenario.steps[i], same.scenario.steps[i]));
  }
  check(SameBlocks(own.scenario, same.scenario));
}

// --- Seeds: the bundled scenarios, and a line of every kind at its edges.

std::vector<std::string> BundledScenarios() {
  std::vector<std::string> texts;
  const std::string dir = std::string(KOVA_SOURCE_DIR) + "/sim/scenarios";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return texts;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() < 9 || name.compare(name.size() - 9, 9, ".scenario") != 0) continue;
    std::ifstream file(dir + "/" + name, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  closedir(listing);
  std::sort(texts.begin(), texts.end());
  return texts;
}

// `depth` repeat blocks, one inside the other, around a step.
std::string Nested(size_t depth) {
  std::string text = "spawn\n";
  for (size_t i = 0; i < depth; ++i) text += "repeat 2\n";
  text += "wait 0ms\n";
  for (size_t i = 0; i < depth; ++i) text += "end\n";
  return text;
}

// Repeat blocks nested to their limit and past it.
std::vector<std::string> NestedScenarios() {
  return {
      // Blocks as deep as they nest, one deeper, and as deep as the input
      // allows.
      Nested(RepeatBlocks::kMaxDepth),
      Nested(RepeatBlocks::kMaxDepth + 1),
      Nested((kMaxInputSize - 16) / 13),
  };
}

// Every step, its nanoapp events and its expectations, at their edges.
std::vector<std::string> StepScenarios() {
  const std::string longHex(2 * ScenarioWords::kMaxPayloadBytes, 'a');
  return {
      // Every step, with the forms that it takes.
      "# comment\n\nspawn callers=16\nspawn\ncreate structural_health\n"
      "stats up\nstats absent\nstats declared\nstats slow 0ms\nstats slow 3600s\n"
      "display on\ndisplay off\ndisplay lp\ndisplay text \"On \\\"x\\\"\\n\\\\ # not a comment\"\n"
      "display text \"\"\nhal die\nhal return\nhub restart\n"
      "at 0ms display off\nat 1.5s   display on  # trailing\nat 1.5s expect connection within 1s\n"
      "wait 250ms\nwait 0.0004s\nwait 3600000ms\n",
      "spawn\ndaemon restart\ndaemon stop\ndaemon start\nexpect 2 connections within 5s\n",
      // Nanoapp events at the edges of their fields.
      "spawn\n"
      "drop_detect drop v2 free_fall_ns=18446744073709551615 accel=-0,nan,1e38\n"
      "drop_detect drop v3 free_fall_ns=0x10 impact_ns=010 accel=inf,-inf,0x1p3\n"
      "drop_detect drop v4 hinge=-360.5 size=0\n"
      "drop_detect drop v5 soft_drop=-2147483648 jerk_peak=2147483647 accel_variance=1e-45 "
      "accel_autocorrelation=-1 jerk_variance=3.5 jerk_autocorrelation=0.25 size=4096\n"
      "drop_detect drop v6 algorithm=7 size=59\n"
      "ip_health peak magnitude_hpa=1.0 duration_ms=100 size=7\n"
      "ar_bridge motion state=-2147483648 detail=-9223372036854775808 wakeups=4294967295\n"
      "ar_bridge motion state=1 wakeups=64 size=16\n"
      "structural_health raw type=4294967295\n"
      "ip_health raw type=0 payload=\n"
      "drop_detect raw type=0x9010 payload=" +
          longHex + "\n",
      // Expectations of every form.
      "spawn\n"
      "expect atom drop confidence=50 pitch=-90 v7=false v17=nan hinge=1e3 within 2s\n"
      "expect atom 123 v1000=nan within 2s\n"
      "expect 4294967295 atom 100248 within 500ms\nexpect no atom baro_peak for 1s\n"
      "expect exactly 0 atom -1 for 3600s\nexpect exactly 1 drop_detect received enable for 1s\n"
      "expect ar_bridge received type=0xffffffff within 1s\n"
      "expect structural_health received flush within 0ms\nexpect no connection for 1s\n",
  };
}

// Repeat blocks, parameters, faults and checks; transports and settling.
std::vector<std::string> BlockScenarios() {
  return {
      // Repeat blocks, parameters, faults and checks.
      "param faults=3\nparam n=0\nspawn\nrepeat $faults\n  hal die\n  repeat 2\n"
      "    drop_detect drop v2\n  end\n  repeat $n\n  end\nend\nrepeat 100000\nend\n"
      "stats stall 4s\nstats failing on\nstats failing off\nhal slow 6s\nforget\n"
      "resources mark\nexpect resources flat within 10s\nexpect atoms accounted within 20s\n"
      "expect idle within 5s\nexpect 5 dropped within 5s\nexpect no dropped for 1s\n"
      "expect 5 refused within 5s\nexpect no refused for 1s\n"
      "expect watchdog within 15s\n",
      "spawn\ndaemon corrupted\ndaemon raw payload=00ff\nrepeat 2\nrepeat 3\nend\n",
      // The transport line, and settling.
      "# the socket one\nparam n=2\ntransport socket\nspawn\nrepeat $n\n  daemon restart\n"
      "  settle\nend\nsettle within 0ms\nsettle within 3600s\n",
      "transport hal\nspawn\nhal die\nsettle within 2s\nhub restart\n",
      "spawn\ntransport hal\ntransport\ntransport tcp\ntransport \"hal\"\ntransport hal hal\n"
      "repeat 2\ntransport socket\nend\nat 1s transport hal\nsettle 2s\nsettle within\n"
      "settle for 1s\nsettle within 2h\n",
      "transport socket\ntransport socket\nspawn\nhal die\n",
      "transport hal\n",
  };
}

// Injected faults, accepted and refused.
std::vector<std::string> InjectionScenarios() {
  return {
      // Injected faults: every form, at the edges of its values, and refused.
      "spawn\ninject pthread_create errno=EAGAIN rate=1 for 3600s\n"
      "inject recv errno=ECONNRESET rate=0.000001 times=4294967295 seed=18446744073709551615 "
      "threads=chre_socket_rx,binder:pool,host:call for 1ms\n"
      "inject close errno=EIO rate=.5 seed=0x10 for 0.5s\ninject open off\ninject all off\n"
      "repeat 3\n  inject send threads=KovaReporter errno=EPIPE times=1 rate=1.0 for 250ms\nend\n"
      "at 2s inject epoll_wait errno=EINTR rate=0.1 for 1s\n",
      "spawn\ninject\ninject fork errno=EIO rate=1 for 1s\ninject recv errno=EIO rate=1\n"
      "inject recv errno=EIO rate=0 for 1s\ninject recv errno=EIO rate=1.5 for 1s\n"
      "inject recv errno=EIO rate=nan for 1s\ninject recv errno=EWHAT rate=1 for 1s\n"
      "inject recv errno=11 rate=1 for 1s\ninject recv rate=1 for 1s\n"
      "inject recv errno=EIO rate=1 for 0ms\ninject recv errno=EIO rate=1 times=0 for 1s\n"
      "inject recv errno=EIO rate=1 threads=kova-sim for 1s\n"
      "inject recv errno=EIO rate=1 threads=binder:pool,binder:pool for 1s\n"
      "inject recv errno=EIO rate=1 threads= for 1s\ninject recv errno=EIO rate=1 colour=red for "
      "1s\n"
      "inject all errno=EIO rate=1 for 1s\ninject recv of\ninject recv off now\n",
      "spawn\nrepeat\nrepeat 100001\nrepeat $x\nend end\nend\nparam X=1\nparam a=1\n"
      "param a=2\nrepeat 2\nparam b=1\nat 1s display on\nend\nend\nstats failing maybe\n"
      "daemon raw payload=\nexpect resources within 1s\nexpect idle\nresources\nforget it\n",
  };
}

// Refused lines of every kind, and the file rules.
std::vector<std::string> RefusedScenarios() {
  return {
      // Refused lines of every kind, and the file rules.
      "spawn\njump 3\nwait 3\nwait 3601s\nwait -1s\nwait 1e3ms\nwait .s\nat 1s wait 2s\n"
      "at 2s spawn\nat 1s spawn\nat\ndisplay dim\ndisplay text On\ndisplay text \"On\n"
      "display text \"\\q\"\nstats gone\nspawn callers=0\nspawn callers=17 callers=1\n"
      "create drop_detect\ndrop_detect drop v7\ndrop_detect drop v2 hinge=3\n"
      "drop_detect drop v5 accel=1,2\ndrop_detect drop v5 accel=1,2,3,\n"
      "drop_detect drop v5 free_fall_ns=-1\ndrop_detect drop v5 colour=red\n"
      "ip_health peak magnitude_hpa=1\nip_health peak magnitude_hpa=1e39 duration_ms=1\n"
      "ar_bridge raw type=1 payload=0g\nar_bridge raw type=1 payload=012\n"
      "drop_detect raw type=1 size=4097\nexpect atom drop\nexpect atom drop within soon\n"
      "expect no atom drop within 1s\nexpect 0 atom drop within 1s\n"
      "expect atom drop wobble=3 within 1s\nexpect atom drop v1001=1 within 1s\n"
      "expect atom drop v18=1 within 1s\nexpect atom baro_enabled v2=1 within 1s\n"
      "expect atom dorp within 1s\nexpect atom \"\" within 1s\nexpect atom +5 within 1s\n"
      "expect phone received enable within 1s\nexpect ip_health received flush within 1s\n"
      "daemon restart\nhal die\n",
      "wait 1s\n",
      "",
      "spawn",
      "\r\n\t\"\n#\n\"\\",
  };
}

std::vector<std::string> EdgeScenarios() {
  std::vector<std::string> texts;
  for (auto* group :
       {NestedScenarios, StepScenarios, BlockScenarios, InjectionScenarios, RefusedScenarios}) {
    for (std::string& text : group()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::vector<Bytes> seeds;
  for (const std::string& text : BundledScenarios()) seeds.emplace_back(text.begin(), text.end());
  for (const std::string& text : EdgeScenarios()) seeds.emplace_back(text.begin(), text.end());
  kova::fuzz::WriteSeedsIfAsked("scenario_parser", seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Parsed hal = CheckParse(text, TransportKind::kHal);
  const Parsed socket = CheckParse(text, TransportKind::kSocket);
  CheckTransportsAgree(hal, socket);
  const Parsed own = CheckParse(text, std::nullopt);
  CheckOwnTransport(own, own.scenario.transport == TransportKind::kHal ? hal : socket);
  return 0;
}
