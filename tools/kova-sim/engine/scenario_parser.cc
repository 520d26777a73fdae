#include "tools/kova-sim/engine/scenario_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "tools/kova-sim/engine/atom_catalog.h"
#include "tools/kova-sim/engine/nanoapp_event_parser.h"
#include "tools/kova-sim/engine/repeat_blocks.h"
#include "tools/kova-sim/engine/scenario_injection.h"
#include "tools/kova-sim/engine/scenario_words.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"

namespace kova {
namespace sim {

namespace {

using std::chrono::milliseconds;
constexpr size_t kMaxSpawnCallers = 16;

// The checks that are not counts of observations: flat resources, balanced
// atom accounting, the HAL watchdog, an idle transport. True when `words` is
// one of them.
bool ParseCheck(const std::vector<std::string>& words, Step* step) {
  auto word = [&](size_t at) { return at < words.size() ? words[at] : std::string(); };
  std::string usage;
  if (word(1) == "resources") {
    usage = "expect resources flat within DURATION";
    step->verb = "resources";
  } else if (word(1) == "atoms") {
    usage = "expect atoms accounted within DURATION";
    step->verb = "atoms";
  } else if (word(1) == "watchdog" || word(1) == "idle") {
    usage = "expect " + word(1) + " within DURATION";
    step->verb = word(1);
  } else {
    return false;
  }
  const size_t size = step->verb == "watchdog" || step->verb == "idle" ? 4 : 5;
  const std::string second = step->verb == "resources" ? "flat" : "accounted";
  if (words.size() != size || (size == 5 && word(2) != second) || word(size - 2) != "within") {
    throw ScenarioRefusal{"usage: " + usage};
  }
  step->kind = Step::Kind::kCheck;
  step->duration = ScenarioWords::Duration(words.back());
  return true;
}

void ParseExpect(const std::vector<std::string>& words, Step* step) {
  if (ParseCheck(words, step)) return;
  step->kind = Step::Kind::kExpect;
  Expectation& expect = step->expect;
  size_t i = 1;
  auto word = [&](size_t at) { return at < words.size() ? words[at] : std::string(); };
  if (word(i) == "no") {
    expect.quantity = Expectation::Quantity::kNone;
    expect.count = 0;
    ++i;
  } else if (word(i) == "exactly") {
    expect.quantity = Expectation::Quantity::kExactly;
    expect.count = ScenarioWords::IntegerOf<uint32_t>("exactly", word(i + 1));
    i += 2;
  } else if (!word(i).empty() && isdigit(static_cast<unsigned char>(word(i)[0]))) {
    expect.count = ScenarioWords::IntegerOf<uint32_t>("count", word(i));
    if (expect.count == 0) throw ScenarioRefusal{"a count of 0 is written 'expect no ...'"};
    ++i;
  }
  if (words.size() < i + 3) {
    throw ScenarioRefusal{"expect needs a subject and a window, e.g. 'expect atom drop within 2s' or "
                  "'expect no ip_health received enable for 1s'"};
  }
  const std::string window_word = words[words.size() - 2];
  expect.window = ScenarioWords::Duration(words.back());
  const bool waits_whole_window = expect.quantity != Expectation::Quantity::kAtLeast;
  if (window_word != "within" && window_word != "for") {
    throw ScenarioRefusal{"expect ends with 'within DURATION' or 'for DURATION'"};
  }
  if (waits_whole_window && window_word != "for") {
    throw ScenarioRefusal{"'expect no' and 'expect exactly' watch a whole window: end with 'for DURATION'"};
  }
  if (!waits_whole_window && window_word != "within") {
    throw ScenarioRefusal{"'expect [N]' waits at most a time: end with 'within DURATION'"};
  }
  const size_t end = words.size() - 2;
  if (word(i) == "connection" || word(i) == "connections") {
    if (i + 1 != end) throw ScenarioRefusal{"usage: expect [N | no | exactly N] connection(s) within|for DURATION"};
    expect.subject = Expectation::Subject::kConnection;
    return;
  }
  if (word(i) == "dropped") {
    if (i + 1 != end) throw ScenarioRefusal{"usage: expect [N | no | exactly N] dropped within|for DURATION"};
    expect.subject = Expectation::Subject::kDropped;
    return;
  }
  if (word(i) == "atom") {
    expect.subject = Expectation::Subject::kAtom;
    const std::string id = word(i + 1);
    if (i + 1 >= end) throw ScenarioRefusal{"expect atom needs an atom ID or name"};
    if (const AtomCatalog::Entry* entry = AtomCatalog::FindByName(id)) {
      expect.atomId = entry->id;
    } else {
      expect.atomId = ScenarioWords::IntegerOf<int32_t>("atom", id);
    }
    for (size_t k = i + 2; k < end; ++k) {
      const size_t equals = words[k].find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == words[k].size()) {
        throw ScenarioRefusal{"'" + words[k] + "' is not FIELD=VALUE"};
      }
      FieldMatch match;
      match.name = words[k].substr(0, equals);
      match.literal = words[k].substr(equals + 1);
      const auto index = AtomCatalog::FieldIndex(expect.atomId, match.name);
      if (!index) {
        std::string known;
        if (const AtomCatalog::Entry* entry = AtomCatalog::Find(expect.atomId)) {
          for (const char* field : entry->fields) known += std::string(" ") + field;
        }
        throw ScenarioRefusal{"atom " + std::to_string(expect.atomId) + " has no value " + match.name +
                      " (values:" + known + " or v1, v2...)"};
      }
      match.index = *index;
      const std::string& literal = match.literal;
      if (literal != "true" && literal != "false" && literal != "nan") {
        char* number_end = nullptr;
        (void)strtod(literal.c_str(), &number_end);
        if (*number_end != '\0') {
          throw ScenarioRefusal{match.name + "=" + literal + ": the value is not a number, true, false or nan"};
        }
      }
      expect.fields.push_back(match);
    }
    return;
  }
  SimulatedNanoapps nanoapps;
  SimulatedNanoapp* nanoapp = nanoapps.Find(word(i));
  if (nanoapp == nullptr) {
    throw ScenarioRefusal{"expect needs 'atom ...', 'connection', 'dropped' or a nanoapp (drop_detect, "
                  "ip_health, ar_bridge, structural_health) and not '" + word(i) + "'"};
  }
  expect.subject = Expectation::Subject::kHostMessage;
  expect.nanoapp = nanoapp->name();
  if (word(i + 1) != "received" || i + 3 != end) {
    throw ScenarioRefusal{"expect " + expect.nanoapp + " received MESSAGE ... (MESSAGE: one of its host "
                  "messages or type=N)"};
  }
  const std::string message = word(i + 2);
  if (message.rfind("type=", 0) == 0) {
    expect.messageType = ScenarioWords::IntegerOf<uint32_t>("type", message.substr(5));
  } else if (auto type = nanoapp->HostMessageType(message)) {
    expect.messageType = *type;
  } else {
    std::string known;
    for (const std::string& name : nanoapp->HostMessageNames()) known += " " + name;
    throw ScenarioRefusal{expect.nanoapp + " receives no message '" + message + "' (it knows:" + known +
                  " or type=N)"};
  }
}

void NeedTransport(TransportKind wanted, TransportKind actual, const std::string& what) {
  if (wanted == actual) return;
  throw ScenarioRefusal{what + " needs --transport " + TransportName(wanted) + " (this run uses " +
                TransportName(actual) + ")"};
}

void ParseCommand(const std::vector<std::string>& words, const std::vector<bool>& quoted,
                  TransportKind transport, Step* step) {
  const std::string& command = words[0];
  const std::string verb = words.size() > 1 ? words[1] : "";
  auto expect_words = [&](size_t n, const std::string& usage) {
    if (words.size() != n) throw ScenarioRefusal{"usage: " + usage};
  };
  if (command == "wait") {
    expect_words(2, "wait DURATION");
    step->kind = Step::Kind::kWait;
    step->duration = ScenarioWords::Duration(verb);
  } else if (command == "spawn") {
    step->kind = Step::Kind::kSpawn;
    ScenarioArguments args(words, 1, "spawn");
    if (auto callers = args.Take("callers")) {
      step->count = ScenarioWords::IntegerOf<uint32_t>("callers", *callers);
      if (step->count < 1 || step->count > kMaxSpawnCallers) {
        throw ScenarioRefusal{"callers=" + *callers + " is not 1.." + std::to_string(kMaxSpawnCallers)};
      }
    }
    args.CheckAllTaken("spawn", "callers");
  } else if (command == "create") {
    expect_words(2, "create structural_health");
    if (verb != "structural_health") {
      throw ScenarioRefusal{"only structural_health can be created by the host (the entry point creates "
                    "the others)"};
    }
    step->kind = Step::Kind::kCreate;
    step->verb = verb;
  } else if (command == "stats") {
    step->kind = Step::Kind::kStats;
    step->verb = verb;
    if (verb == "slow" || verb == "stall") {
      expect_words(3, "stats " + verb + " DURATION");
      step->duration = ScenarioWords::Duration(words[2]);
    } else if (verb == "failing") {
      expect_words(3, "stats failing on | off");
      if (words[2] != "on" && words[2] != "off") throw ScenarioRefusal{"usage: stats failing on | off"};
      step->on = words[2] == "on";
    } else if (verb == "up" || verb == "absent" || verb == "declared") {
      expect_words(2, "stats " + verb);
    } else {
      throw ScenarioRefusal{"usage: stats up | absent | declared | slow DURATION | stall DURATION | "
                            "failing on | off"};
    }
  } else if (command == "display") {
    step->kind = Step::Kind::kDisplay;
    if (verb == "on" || verb == "off" || verb == "lp") {
      expect_words(2, "display " + verb);
      step->text = verb == "on" ? "On\n" : verb == "off" ? "Off\n" : "LP\n";
    } else if (verb == "text") {
      expect_words(3, "display text \"TEXT\"");
      if (!quoted[2]) throw ScenarioRefusal{"display text takes a quoted string, e.g. display text \"On\\n\""};
      step->text = words[2];
    } else {
      throw ScenarioRefusal{"usage: display on | off | lp | text \"TEXT\""};
    }
  } else if (command == "daemon") {
    if (verb != "restart" && verb != "stop" && verb != "start" && verb != "corrupted" &&
        verb != "raw") {
      throw ScenarioRefusal{"usage: daemon restart | stop | start | corrupted | raw payload=HEX"};
    }
    if (verb == "raw") {
      ScenarioArguments args(words, 2, "daemon raw");
      const auto payload = args.Take("payload");
      if (!payload) throw ScenarioRefusal{"usage: daemon raw payload=HEX"};
      step->payload = ScenarioWords::Hex("payload", *payload);
      if (step->payload.empty()) throw ScenarioRefusal{"daemon raw needs at least one byte"};
      args.CheckAllTaken("daemon raw", "payload");
    } else {
      expect_words(2, "daemon " + verb);
    }
    NeedTransport(TransportKind::kSocket, transport, "daemon " + verb);
    step->kind = Step::Kind::kDaemon;
    step->verb = verb;
  } else if (command == "hal") {
    if (verb != "die" && verb != "return" && verb != "slow") {
      throw ScenarioRefusal{"usage: hal die | return | slow DURATION"};
    }
    if (verb == "slow") {
      expect_words(3, "hal slow DURATION");
      step->duration = ScenarioWords::Duration(words[2]);
    } else {
      expect_words(2, "hal " + verb);
    }
    NeedTransport(TransportKind::kHal, transport, "hal " + verb);
    step->kind = Step::Kind::kHal;
    step->verb = verb;
  } else if (command == "hub") {
    if (verb != "restart") throw ScenarioRefusal{"usage: hub restart"};
    expect_words(2, "hub restart");
    NeedTransport(TransportKind::kHal, transport, "hub restart (the daemon socket has no restart event)");
    step->kind = Step::Kind::kHubRestart;
  } else if (command == "expect") {
    ParseExpect(words, step);
  } else if (command == "forget") {
    expect_words(1, "forget");
    step->kind = Step::Kind::kForget;
  } else if (command == "resources") {
    if (words.size() != 2 || verb != "mark") throw ScenarioRefusal{"usage: resources mark"};
    step->kind = Step::Kind::kMark;
    step->verb = verb;
  } else if (command == "inject") {
    ScenarioInjection::Parse(words, step);
  } else if (command == "drop_detect" || command == "ip_health" || command == "ar_bridge" ||
             command == "structural_health") {
    NanoappEventParser::Parse(words, step);
  } else {
    throw ScenarioRefusal{"unknown step '" + command + "' (steps: wait, spawn, create, stats, display, "
                  "daemon, hal, hub, expect, forget, resources, inject, drop_detect, ip_health, ar_bridge, "
                  "structural_health; and param, repeat, end)"};
  }
}

}  // namespace

bool ScenarioParser::Parse(const std::string& text, const std::string& file,
                           TransportKind transport, Scenario* scenario,
                           std::vector<std::string>* errors) {
  return Parse(text, file, transport, Parameters(), scenario, errors);
}

bool ScenarioParser::Parse(const std::string& text, const std::string& file,
                           TransportKind transport, const Parameters& overrides,
                           Scenario* scenario, std::vector<std::string>* errors) {
  *scenario = Scenario();
  scenario->file = file;
  const size_t errors_before = errors->size();
  RepeatBlocks blocks(overrides);
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::optional<milliseconds> last_at;
  bool has_spawn = false;
  bool expects_watchdog = false;
  bool injects_faults = false;
  while (std::getline(lines, line)) {
    ++number;
    Step step;
    step.file = file;
    step.line = number;
    try {
      std::vector<bool> quoted;
      std::vector<std::string> words = ScenarioWords::Split(line, &quoted);
      if (words.empty()) continue;
      if (blocks.Take(words, number)) continue;
      step.source = ScenarioWords::SourceText(words, quoted);
      if (words[0] == "at") {
        if (words.size() < 3) throw ScenarioRefusal{"usage: at TIME STEP (e.g. at 1.5s display off)"};
        if (blocks.inside()) throw ScenarioRefusal{"'at' lines cannot be repeated (use wait)"};
        step.at = ScenarioWords::Duration(words[1]);
        if (last_at && *step.at < *last_at) {
          throw ScenarioRefusal{"at " + words[1] + " is earlier than an 'at' line before it"};
        }
        last_at = step.at;
        if (words[2] == "wait") throw ScenarioRefusal{"'at' and 'wait' do not go together"};
        words.erase(words.begin(), words.begin() + 2);
        quoted.erase(quoted.begin(), quoted.begin() + 2);
      }
      ParseCommand(words, quoted, transport, &step);
      if (step.kind == Step::Kind::kSpawn) has_spawn = true;
      if (step.kind == Step::Kind::kCheck && step.verb == "watchdog") expects_watchdog = true;
      if (step.kind == Step::Kind::kInject) injects_faults = true;
      blocks.Add(std::move(step));
    } catch (const ScenarioRefusal& refusal) {
      errors->push_back(file + ":" + std::to_string(number) + ": " + refusal.reason);
    }
  }
  blocks.Finish(file, errors->size() == errors_before, scenario, errors);
  if (!has_spawn && errors->size() == errors_before) {
    errors->push_back(file + ": no spawn step: the scenario never calls "
                      "SpawnKovaNanoappClientsAsync (add a line 'spawn')");
  }
  scenario->expectsWatchdog = expects_watchdog;
  scenario->injectsFaults = injects_faults;
  return errors->size() == errors_before;
}

bool ScenarioParser::ParseFile(const std::string& path, TransportKind transport,
                               Scenario* scenario, std::vector<std::string>* errors) {
  return ParseFile(path, transport, Parameters(), scenario, errors);
}

bool ScenarioParser::ParseFile(const std::string& path, TransportKind transport,
                               const Parameters& overrides, Scenario* scenario,
                               std::vector<std::string>* errors) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors->push_back(path + ": cannot read the scenario file");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path, transport, overrides, scenario, errors);
}

}  // namespace sim
}  // namespace kova
