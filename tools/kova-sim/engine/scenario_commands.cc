/*
 * Turns the words of one scenario line into a Step. Parse looks up the first word in kCommands and
 * calls the function beside it; commands with actions look up their second word in a table of
 * their own in the same way. The functions here check the line's words and set the step's kind
 * with the fields that this kind uses, while expect, inject, replay and the nanoapps' names are
 * passed on to other parsers. A refusal is thrown as ScenarioRefusal from wherever it is found, so
 * nothing returns a status. No state is kept between lines.
 */
#include "tools/kova-sim/engine/scenario_commands.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "tools/kova-sim/engine/expectation_parser.h"
#include "tools/kova-sim/engine/nanoapp_event_parser.h"
#include "tools/kova-sim/engine/scenario_injection.h"
#include "tools/kova-sim/engine/scenario_replay.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

constexpr size_t kMaxSpawnCallers = 16;

// An action added here also needs a case in the switch of ParseStats, which decides what may
// follow the word.
constexpr WordOf<Step::Stats> kStatsActions[] = {
    {"up", Step::Stats::kUp},
    {"absent", Step::Stats::kAbsent},
    {"declared", Step::Stats::kDeclared},
    {"slow", Step::Stats::kSlow},
    {"stall", Step::Stats::kStall},
    {"failing", Step::Stats::kFailing},
};
constexpr WordOf<Step::Daemon> kDaemonActions[] = {
    {"restart", Step::Daemon::kRestart}, {"stop", Step::Daemon::kStop},
    {"start", Step::Daemon::kStart},     {"corrupted", Step::Daemon::kCorrupted},
    {"raw", Step::Daemon::kRaw},
};
constexpr WordOf<Step::Hal> kHalActions[] = {
    {"die", Step::Hal::kDie}, {"return", Step::Hal::kReturn}, {"slow", Step::Hal::kSlow}};
// What the backlight's state file reads after `display on | off | lp`.
constexpr WordOf<const char*> kDisplayStates[] = {{"on", "On\n"}, {"off", "Off\n"}, {"lp", "LP\n"}};

void ParseWait(const CommandLine& line, Step* step) {
  line.ExpectWords(2, "wait DURATION");
  step->kind = Step::Kind::kWait;
  step->duration = ScenarioWords::Duration(line.word(1));
}

void ParseSpawn(const CommandLine& line, Step* step) {
  step->kind = Step::Kind::kSpawn;
  ScenarioArguments args(line.words, 1, "spawn");
  // Without callers= the step keeps its default count of 1.
  if (auto callers = args.Take("callers")) {
    step->count = ScenarioWords::IntegerOf<uint32_t>("callers", *callers);
    if (step->count < 1 || step->count > kMaxSpawnCallers) {
      throw ScenarioRefusal{"callers=" + *callers + " is not 1.." +
                            std::to_string(kMaxSpawnCallers)};
    }
  }
  args.CheckAllTaken("spawn", "callers");
}

void ParseCreate(const CommandLine& line, Step* step) {
  line.ExpectWords(2, "create structural_health");
  // The step stores no name for the client: this is the one word accepted, so kCreate alone says
  // what to create.
  if (line.word(1) != "structural_health") {
    throw ScenarioRefusal{
        "only structural_health can be created by the host (the entry point creates "
        "the others)"};
  }
  step->kind = Step::Kind::kCreate;
}

void ParseStats(const CommandLine& line, Step* step) {
  const std::string verb = line.word(1);
  const WordOf<Step::Stats>* action = FindWord(kStatsActions, verb);
  if (action == nullptr) {
    throw ScenarioRefusal{
        "usage: stats up | absent | declared | slow DURATION | stall DURATION | "
        "failing on | off"};
  }
  step->kind = Step::Kind::kStats;
  step->stats = action->value;
  // How many words the line may have depends on the action, so each case checks its own count:
  // `stats slow 20ms` needs three, while `stats up 20ms` is refused with the usage "stats up".
  switch (action->value) {
    case Step::Stats::kSlow:
    case Step::Stats::kStall:
      line.ExpectWords(3, "stats " + verb + " DURATION");
      step->duration = ScenarioWords::Duration(line.word(2));
      return;
    case Step::Stats::kFailing:
      line.ExpectWords(3, "stats failing on | off");
      if (line.word(2) != "on" && line.word(2) != "off") {
        throw ScenarioRefusal{"usage: stats failing on | off"};
      }
      step->on = line.word(2) == "on";
      return;
    case Step::Stats::kUp:
    case Step::Stats::kAbsent:
    case Step::Stats::kDeclared:
      line.ExpectWords(2, "stats " + verb);
      return;
  }
}

void ParseDisplay(const CommandLine& line, Step* step) {
  step->kind = Step::Kind::kDisplay;
  const std::string verb = line.word(1);
  // The step carries the text itself, not the word, so `display on` and `display text "On\n"` set
  // the same field, and whoever runs the step needs no list of states.
  if (const WordOf<const char*>* state = FindWord(kDisplayStates, verb)) {
    line.ExpectWords(2, "display " + verb);
    step->text = state->value;
  } else if (verb == "text") {
    line.ExpectWords(3, "display text \"TEXT\"");
    // Reading quoted[2] relies on the count check above, which has made sure that there is a third
    // word.
    if (!line.quoted[2]) {
      throw ScenarioRefusal{"display text takes a quoted string, e.g. display text \"On\\n\""};
    }
    step->text = line.word(2);
  } else {
    throw ScenarioRefusal{"usage: display on | off | lp | text \"TEXT\""};
  }
}

// `daemon raw payload=HEX`: the packet that the daemon sends.
void ParseDaemonPacket(const CommandLine& line, Step* step) {
  // Arguments start at index 2, after `daemon` and `raw`.
  ScenarioArguments args(line.words, 2, "daemon raw");
  const auto payload = args.Take("payload");
  if (!payload) throw ScenarioRefusal{"usage: daemon raw payload=HEX"};
  step->payload = ScenarioWords::Hex("payload", *payload);
  if (step->payload.empty()) throw ScenarioRefusal{"daemon raw needs at least one byte"};
  args.CheckAllTaken("daemon raw", "payload");
}

void ParseDaemon(const CommandLine& line, Step* step) {
  const std::string verb = line.word(1);
  const WordOf<Step::Daemon>* action = FindWord(kDaemonActions, verb);
  if (action == nullptr) {
    throw ScenarioRefusal{"usage: daemon restart | stop | start | corrupted | raw payload=HEX"};
  }
  // Only raw takes an argument, so it checks its own words; the other actions must stand alone.
  if (action->value == Step::Daemon::kRaw) {
    ParseDaemonPacket(line, step);
  } else {
    line.ExpectWords(2, "daemon " + verb);
  }
  // The transport is checked after the words, so a malformed line gets its usage message whichever
  // transport the run uses.
  line.NeedTransport(TransportKind::kSocket, "daemon " + verb);
  step->kind = Step::Kind::kDaemon;
  step->daemon = action->value;
}

void ParseHal(const CommandLine& line, Step* step) {
  const std::string verb = line.word(1);
  const WordOf<Step::Hal>* action = FindWord(kHalActions, verb);
  if (action == nullptr) throw ScenarioRefusal{"usage: hal die | return | slow DURATION"};
  if (action->value == Step::Hal::kSlow) {
    line.ExpectWords(3, "hal slow DURATION");
    step->duration = ScenarioWords::Duration(line.word(2));
  } else {
    line.ExpectWords(2, "hal " + verb);
  }
  line.NeedTransport(TransportKind::kHal, "hal " + verb);
  step->kind = Step::Kind::kHal;
  step->hal = action->value;
}

void ParseHub(const CommandLine& line, Step* step) {
  if (line.word(1) != "restart") throw ScenarioRefusal{"usage: hub restart"};
  line.ExpectWords(2, "hub restart");
  line.NeedTransport(TransportKind::kHal, "hub restart (the daemon socket has no restart event)");
  step->kind = Step::Kind::kHubRestart;
}

void ParseForget(const CommandLine& line, Step* step) {
  line.ExpectWords(1, "forget");
  step->kind = Step::Kind::kForget;
}

// `settle [within DURATION]`: waits for the transport and the books.
void ParseSettle(const CommandLine& line, Step* step) {
  step->kind = Step::Kind::kSettle;
  // The default bound stands for a bare `settle`; `settle within DURATION` replaces it below.
  step->duration = ScenarioCommands::kSettleBound;
  if (line.words.size() == 1) return;
  if (line.words.size() != 3 || line.word(1) != "within") {
    throw ScenarioRefusal{"usage: settle [within DURATION]"};
  }
  step->duration = ScenarioWords::Duration(line.word(2));
}

void ParseResources(const CommandLine& line, Step* step) {
  if (line.words.size() != 2 || line.word(1) != "mark")
    throw ScenarioRefusal{"usage: resources mark"};
  step->kind = Step::Kind::kMark;
}

// The units of `advance DURATION`; ms before s, in which it ends.
constexpr WordOf<int64_t> kAdvanceUnits[] = {
    {"ms", 1}, {"min", 60 * 1000}, {"s", 1000}, {"h", 3600 * 1000}, {"d", 24 * 3600 * 1000}};

// `advance DURATION`: the simulated time moves forward, at once.
void ParseAdvance(const CommandLine& line, Step* step) {
  // Finds the unit that ends the word, reads what precedes it as a decimal number and converts it
  // to whole milliseconds. With "90min", "ms" does not match, "min" does, and 90 * 60000 gives
  // 5400000 ms. Every break leads to the one refusal at the end, which is therefore built before
  // the loop.
  line.ExpectWords(2, "advance DURATION");
  const std::string text = line.word(1);
  const std::string refusal =
      "'" + text + "' is not a time to advance (a number with ms, s, min, h or d, e.g. 24h or " +
      "90min, above 0 and at most 30 days)";
  for (const WordOf<int64_t>& unit : kAdvanceUnits) {
    const std::string suffix = unit.text;
    // The word must be longer than the suffix, so that a bare "min" has no empty number to read.
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string number = text.substr(0, text.size() - suffix.size());
    // strtod would also take signs, exponents, hexadecimal and "inf"; only digits and points get
    // past this line. It also ends the search, as a word whose unit has matched is not tried with
    // another.
    if (number.find_first_not_of("0123456789.") != std::string::npos) break;
    char* end = nullptr;
    const double value = strtod(number.c_str(), &end);
    const double ms = value * static_cast<double>(unit.value);
    // The end check catches what the character check lets through, such as "1.2.3", where strtod
    // stops at the second point. The finite and upper-bound checks come before the rounding, so
    // llround gets only a value that fits.
    if (*end != '\0' || !std::isfinite(ms) || ms <= 0 ||
        ms > static_cast<double>(ScenarioCommands::kMaxAdvance.count())) {
      break;
    }
    const std::chrono::milliseconds duration(std::llround(ms));
    // A positive time can still round to nothing: 0.4ms becomes 0 and is refused, while 0.5ms
    // becomes 1.
    if (duration.count() == 0) break;
    step->kind = Step::Kind::kAdvance;
    step->duration = duration;
    return;
  }
  throw ScenarioRefusal{refusal};
}

void ParseExpect(const CommandLine& line, Step* step) {
  // The kind is left to ExpectationParser, because an `expect` line can become a kExpect or a
  // kCheck step.
  ExpectationParser::Parse(line.words, step);
}

void ParseInject(const CommandLine& line, Step* step) {
  ScenarioInjection::Parse(line.words, step);
}

void ParseNanoappEvent(const CommandLine& line, Step* step) {
  // Several nanoapp names share this function in kCommands, so the words go on whole, with the
  // name still in words[0].
  NanoappEventParser::Parse(line.words, step);
}

using CommandParser = void (*)(const CommandLine& line, Step* step);

// Every command, in the order in which a refusal lists them.
constexpr WordOf<CommandParser> kCommands[] = {
    {"wait", ParseWait},
    {"spawn", ParseSpawn},
    {"create", ParseCreate},
    {"stats", ParseStats},
    {"display", ParseDisplay},
    {"daemon", ParseDaemon},
    {"hal", ParseHal},
    {"hub", ParseHub},
    {"expect", ParseExpect},
    {"forget", ParseForget},
    {"settle", ParseSettle},
    {"resources", ParseResources},
    {"inject", ParseInject},
    {"replay", ScenarioReplay::Parse},
    {"advance", ParseAdvance},
    {"drop_detect", ParseNanoappEvent},
    {"ip_health", ParseNanoappEvent},
    {"ar_bridge", ParseNanoappEvent},
    {"structural_health", ParseNanoappEvent},
};

// Built from the table, so a command added there shows up in the refusal of an unknown step
// without a second list to maintain.
std::string CommandNames() {
  std::string names;
  for (const WordOf<CommandParser>& command : kCommands) {
    names += (names.empty() ? "" : ", ") + std::string(command.text);
  }
  return names;
}

}  // namespace

// Lets a parse function look at a word before it has checked the count: a bare `hub` yields "" for
// word 1, which is not "restart", and so ends in the usage message instead of a read past the
// vector.
std::string CommandLine::word(size_t index) const {
  return index < words.size() ? words[index] : std::string();
}

void CommandLine::ExpectWords(size_t count, const std::string& usage) const {
  if (words.size() != count) throw ScenarioRefusal{"usage: " + usage};
}

void CommandLine::NeedTransport(TransportKind wanted, const std::string& what) const {
  if (wanted == transport) return;
  throw ScenarioRefusal{what + " needs --transport " + TransportName(wanted) + " (this run uses " +
                        TransportName(transport) + ")"};
}

// The line must have at least one word, as words[0] is read unchecked. When this throws, `step`
// may already be partly filled (ParseSpawn sets the kind before it checks callers), so a caller
// must not use it after a refusal.
void ScenarioCommands::Parse(const CommandLine& line, Step* step) {
  const std::string& command = line.words[0];
  if (const WordOf<CommandParser>* entry = FindWord(kCommands, command)) {
    entry->value(line, step);
    return;
  }
  // The lines of repeat blocks (RepeatBlocks) never reach here.
  throw ScenarioRefusal{"unknown step '" + command + "' (steps: " + CommandNames() +
                        "; and param, repeat, end, transport)"};
}

}  // namespace engine
}  // namespace kova
