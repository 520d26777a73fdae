// Fuzzes kova-sim's scenario parser (ScenarioParser::Parse): any bytes as the
// text of a scenario file, parsed for each transport.
//
// Whatever the text, the parser either accepts it or refuses it, and:
//   - every line that holds a step (words, or a quoted string that does not
//     parse) is accounted for exactly once: as a step or as one error
//     "FILE:LINE: reason", with LINE within the text's line count and a
//     reason; the only other error is the file's own "FILE: reason", alone;
//   - every parsed step is well-formed for its kind (CheckStep): durations and
//     times within an hour, `at` times not decreasing, counts, verbs,
//     nanoapps and payload sizes within what the format allows, and steps of
//     the other transport refused;
//   - the steps print as kova-sim prints them (their source text), and that
//     text parses again to the same steps: what the run log shows is what ran;
//   - the transport changes only the steps of a transport: every other line
//     parses to the same step, or the same error, on both.
// Properties that must hold are checked with a trap, so libFuzzer reports them
// like a crash. The parser logs nothing.
//
// A new kind of step (a repeat block, parameters) shows up at compile time:
// CheckStep's switch has no default. A step kind that expands into other steps
// needs its expansion checked there, and its bounds (count times body).
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sim/atom_catalog.h"
#include "sim/nanoapp_payloads.h"
#include "sim/scenario.h"
#include "sim/scenario_parser.h"
#include "sim/scenario_words.h"

namespace {

using kova::sim::AtomCatalog;
using kova::sim::Expectation;
using kova::sim::FieldMatch;
using kova::sim::Scenario;
using kova::sim::ScenarioParser;
using kova::sim::ScenarioRefusal;
using kova::sim::ScenarioWords;
using kova::sim::Step;
using kova::sim::TransportKind;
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

// Whether a line holds a step (good or bad) rather than blanks or a comment.
bool HoldsAStep(const std::string& line) {
  try {
    std::vector<bool> quoted;
    return !ScenarioWords::Split(line, &quoted).empty();
  } catch (const ScenarioRefusal&) {
    return true;  // a bad quoted string: refused as a line of its own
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
      }
      break;
    case Expectation::Subject::kHostMessage:
      check(IsNanoapp(expect.nanoapp));
      check(expect.fields.empty());
      break;
    case Expectation::Subject::kConnection:
      check(expect.fields.empty() && expect.nanoapp.empty());
      break;
  }
}

// What a step of each kind may hold.
void CheckStep(const Step& step, TransportKind transport) {
  check(step.file == kFile);
  check(!step.source.empty() && step.source.find('\n') == std::string::npos);
  if (step.at) check(InWindow(*step.at));
  check(step.payload.size() <= ScenarioWords::kMaxPayloadBytes);
  switch (step.kind) {
    case Step::Kind::kWait:
      check(!step.at);
      check(InWindow(step.duration));
      break;
    case Step::Kind::kSpawn:
      check(step.count >= 1 && step.count <= kMaxSpawnCallers);
      break;
    case Step::Kind::kCreate:
      check(step.verb == "structural_health");
      break;
    case Step::Kind::kStats:
      check(step.verb == "up" || step.verb == "absent" || step.verb == "declared" ||
            step.verb == "slow");
      check(InWindow(step.duration));
      break;
    case Step::Kind::kDisplay:
      break;
    case Step::Kind::kDaemon:
      check(transport == TransportKind::kSocket);
      check(step.verb == "restart" || step.verb == "stop" || step.verb == "start");
      break;
    case Step::Kind::kHal:
      check(transport == TransportKind::kHal);
      check(step.verb == "die" || step.verb == "return");
      break;
    case Step::Kind::kHubRestart:
      check(transport == TransportKind::kHal);
      break;
    case Step::Kind::kNanoappSend:
      check(IsNanoapp(step.nanoapp));
      if (!step.raw) {
        // The events of the format, each with its own message type.
        const uint32_t type = step.messageType;
        if (step.nanoapp == "drop_detect") {
          check(type >= kova::sim::DropEventMessageType(kova::sim::kMinDropEventVersion) &&
                type <= kova::sim::DropEventMessageType(kova::sim::kMaxDropEventVersion));
        } else if (step.nanoapp == "ip_health") {
          check(type == kova::sim::nanoapp_message::kBaroPeak);
        } else {
          check(step.nanoapp == "ar_bridge" && type == kova::sim::nanoapp_message::kMotionEvent);
        }
      }
      break;
    case Step::Kind::kExpect:
      CheckExpectation(step.expect);
      break;
  }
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

// Everything that a step does; where it was written aside.
bool SameStep(const Step& a, const Step& b) {
  return a.source == b.source && a.at == b.at && a.kind == b.kind && a.verb == b.verb &&
         a.duration == b.duration && a.count == b.count && a.text == b.text &&
         a.nanoapp == b.nanoapp && a.messageType == b.messageType && a.payload == b.payload &&
         a.raw == b.raw && SameExpectation(a.expect, b.expect);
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

Parsed CheckParse(const std::string& text, TransportKind transport) {
  Parsed parsed;
  Scenario& scenario = parsed.scenario;
  std::vector<std::string>& errors = parsed.errors;
  const bool accepted = ScenarioParser::Parse(text, kFile, transport, &scenario, &errors);
  check(accepted == errors.empty());
  check(scenario.file == kFile);

  const std::vector<std::string> lines = LinesOf(text);
  std::vector<size_t> lineErrors;
  bool fileError = false;
  for (const std::string& error : errors) {
    const size_t line = ErrorLine(error);
    if (line == 0) {
      fileError = true;
    } else {
      check(line <= lines.size());
      // One error per bad line, in order.
      check(lineErrors.empty() || line > lineErrors.back());
      lineErrors.push_back(line);
    }
  }
  // The file's own error (no spawn) comes only when every line is good.
  if (fileError) check(errors.size() == 1);

  bool hasSpawn = false;
  size_t previousLine = 0;
  std::optional<milliseconds> previousAt;
  size_t nextError = 0;
  for (const Step& step : scenario.steps) {
    check(step.line >= 1 && static_cast<size_t>(step.line) <= lines.size());
    check(static_cast<size_t>(step.line) > previousLine);
    previousLine = static_cast<size_t>(step.line);
    while (nextError < lineErrors.size() && lineErrors[nextError] < previousLine) ++nextError;
    check(nextError == lineErrors.size() || lineErrors[nextError] != previousLine);
    CheckStep(step, transport);
    if (step.at) {
      check(!previousAt || *step.at >= *previousAt);
      previousAt = step.at;
    }
    hasSpawn = hasSpawn || step.kind == Step::Kind::kSpawn;
  }
  // Every line that holds a step is a step or an error, never both, never
  // neither; blank lines and comments are neither.
  size_t stepLines = 0;
  for (const std::string& line : lines) stepLines += HoldsAStep(line) ? 1 : 0;
  check(scenario.steps.size() + lineErrors.size() == stepLines);
  if (accepted) check(hasSpawn);
  if (!hasSpawn && lineErrors.empty()) check(fileError);
  if (!accepted) return parsed;

  // The steps as kova-sim prints them, one line each, read back.
  std::string printed;
  for (const Step& step : scenario.steps) printed += step.source + "\n";
  Scenario reread;
  std::vector<std::string> rereadErrors;
  check(ScenarioParser::Parse(printed, kFile, transport, &reread, &rereadErrors));
  check(reread.steps.size() == scenario.steps.size());
  for (size_t i = 0; i < reread.steps.size(); ++i) {
    check(reread.steps[i].line == static_cast<int>(i + 1));
    check(SameStep(reread.steps[i], scenario.steps[i]));
  }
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
      if (ErrorLine(error) != 0 && error.find(" needs --transport ") == std::string::npos) {
        errors.push_back(error);
      }
    }
    return errors;
  };
  check(lineErrors(hal) == lineErrors(socket));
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

std::vector<std::string> EdgeScenarios() {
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
      "drop_detect raw type=0x9010 payload=" + longHex + "\n",
      // Expectations of every form.
      "spawn\n"
      "expect atom drop confidence=50 pitch=-90 v7=false v1000=nan hinge=1e3 within 2s\n"
      "expect 4294967295 atom 100248 within 500ms\nexpect no atom baro_peak for 1s\n"
      "expect exactly 0 atom -1 for 3600s\nexpect exactly 1 drop_detect received enable for 1s\n"
      "expect ar_bridge received type=0xffffffff within 1s\n"
      "expect structural_health received flush within 0ms\nexpect no connection for 1s\n",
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
      "expect phone received enable within 1s\nexpect ip_health received flush within 1s\n"
      "daemon restart\nhal die\n",
      "wait 1s\n",
      "",
      "spawn",
      "\r\n\t\"\n#\n\"\\",
  };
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
  CheckTransportsAgree(CheckParse(text, TransportKind::kHal),
                       CheckParse(text, TransportKind::kSocket));
  return 0;
}
