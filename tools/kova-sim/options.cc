#include "tools/kova-sim/options.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace simdevice {
namespace {

constexpr const char* kUsage =
    "usage: kova-sim [--transport hal|socket] [--json] [--quiet] [--log FILE|-]\n"
    "                [--param NAME=N]... [--timeout DURATION] [--check] [--capture FILE]\n"
    "                [--library PATH] [--daemon PATH] [SCENARIO]\n"
    "       kova-sim --help | --version\n"
    "\n"
    "Runs SCENARIO (default: the bundled default scenario) on the simulated device.\n"
    "  --transport hal     the context hub HAL is declared and running (default, unless\n"
    "                      the scenario has a 'transport socket' line)\n"
    "  --transport socket  no HAL: the CHRE daemon listens on \"chre\" in a process of its own\n"
    "  --json              one JSON object per output line (errors and refusals too)\n"
    "  --quiet             only notes, failures and the summary (no atoms, steps or held\n"
    "                      expectations)\n"
    "  --param NAME=N      the scenario's parameter NAME (a 'param NAME=N' line) is N\n"
    "  --log FILE          the library's log lines go to FILE (- for standard error);\n"
    "                      without it they are discarded\n"
    "  --timeout DURATION  stops the whole run once DURATION (250ms, 1.5s; at most 1 h)\n"
    "                      has passed, with a partial summary\n"
    "  --check             reads the scenario and prints its plan; runs nothing\n"
    "  --capture FILE      every message that crosses the transport, and each display\n"
    "                      change, is written to FILE (sim/scenarios/capture.md)\n"
    "  --library PATH      libkovananoappclients.so (default: beside kova-sim, or in\n"
    "                      its prefix's lib/; see README.md)\n"
    "  --daemon PATH       kova-chre-daemon (default: beside kova-sim, or in its\n"
    "                      prefix's libexec/kovananoappclients/)\n"
    "  -h, --help          prints this text\n"
    "  --version           prints kova-sim's version\n"
    "Exit status:\n"
    "  0    every expectation held (--check: the scenario is good)\n"
    "  1    an expectation failed\n"
    "  2    the run could not start: a bad option, a scenario line refused, a missing peer\n"
    "  3    --timeout passed: the run was stopped, with a partial summary\n"
    "  4    the output or the log could not be written\n"
    "  130  interrupted by SIGINT (Ctrl-C), with a partial summary; 143 for SIGTERM\n"
    "  134  the HAL watchdog aborted the process (SIGABRT), as watchdog.scenario expects\n";

// The value of an option: none when it was the last argument.
using Value = std::optional<std::string>;

// What an option does with its value: false when it refuses the value, with
// `error` saying why after the option's name ("takes hal or socket").
using Take = bool (*)(const Value& value, Options* options, OptionError* error);

bool TakeParam(const Value& value, Options* options, OptionError* error) {
  const size_t equals = value ? value->find('=') : std::string::npos;
  if (equals == std::string::npos || equals == 0) {
    error->reason = "takes NAME=N";
    return false;
  }
  options->params[value->substr(0, equals)] = value->substr(equals + 1);
  return true;
}

bool TakeTransport(const Value& value, Options* options, OptionError* error) {
  if (!value || (*value != "hal" && *value != "socket")) {
    error->reason = "takes hal or socket";
    return false;
  }
  options->transport = *value == "hal" ? sim::TransportKind::kHal : sim::TransportKind::kSocket;
  options->transportGiven = true;
  return true;
}

bool TakeTimeout(const Value& value, Options* options, OptionError* error) {
  std::chrono::milliseconds timeout{0};
  if (!value || !sim::ScenarioWords::ParseDuration(*value, &timeout) || timeout.count() <= 0) {
    error->reason = "takes a duration above 0 and at most 1 hour (250ms, 1.5s, 10s)";
    return false;
  }
  options->timeout = timeout;
  return true;
}

// A path option.
template <std::string Options::*path>
bool TakePath(const Value& value, Options* options, OptionError* error) {
  if (!value || value->empty()) {
    error->reason = "takes a path";
    return false;
  }
  options->*path = *value;
  return true;
}

// An option that takes a value, as `--NAME VALUE` or `--NAME=VALUE`.
struct ValuedOption {
  const char* name;
  Take take;
};
constexpr ValuedOption kValuedOptions[] = {
    {"--param", TakeParam},
    {"--transport", TakeTransport},
    {"--timeout", TakeTimeout},
    {"--log", TakePath<&Options::log>},
    {"--capture", TakePath<&Options::capture>},
    {"--library", TakePath<&Options::library>},
    {"--daemon", TakePath<&Options::daemon>},
};

// An option without a value, and what it sets.
struct Flag {
  const char* name;
  void (*set)(Options* options);
};
constexpr Flag kFlags[] = {
    {"--json", [](Options* options) { options->json = true; }},
    {"--quiet", [](Options* options) { options->quiet = true; }},
    {"--check", [](Options* options) { options->action = Options::Action::kCheck; }},
};

const ValuedOption* FindValuedOption(const std::string& arg) {
  for (const ValuedOption& option : kValuedOptions) {
    const std::string name = option.name;
    if (arg == name || arg.rfind(name + "=", 0) == 0) return &option;
  }
  return nullptr;
}

const Flag* FindFlag(const std::string& arg) {
  for (const Flag& flag : kFlags) {
    if (arg == flag.name) return &flag;
  }
  return nullptr;
}

// The value of the option `argv[*i]`: after its '=', or the next argument
// (which it then consumes).
Value ValueOf(const std::string& arg, int argc, char** argv, int* i) {
  const size_t equals = arg.find('=');
  if (equals != std::string::npos) return arg.substr(equals + 1);
  if (*i + 1 >= argc) return std::nullopt;
  return std::string(argv[++*i]);
}

// An argument that is not an option of kova-sim's: the scenario.
bool TakeScenario(const std::string& arg, Options* options, OptionError* error) {
  if (!arg.empty() && arg[0] == '-') {
    error->reason = "unknown option " + arg;
    error->usage = true;
    return false;
  }
  if (!options->scenario.empty()) {
    error->reason = "one scenario at a time";
    error->usage = true;
    return false;
  }
  options->scenario = arg;
  return true;
}

// Takes every argument; --help and --version end the parse at once.
bool TakeArguments(int argc, char** argv, Options* options, OptionError* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->action = Options::Action::kHelp;
      return true;
    }
    if (arg == "--version") {
      options->action = Options::Action::kVersion;
      return true;
    }
    if (const Flag* flag = FindFlag(arg)) {
      flag->set(options);
    } else if (const ValuedOption* option = FindValuedOption(arg)) {
      if (!option->take(ValueOf(arg, argc, argv, &i), options, error)) {
        error->reason = std::string(option->name) + " " + error->reason;
        return false;
      }
    } else if (!TakeScenario(arg, options, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* Usage() { return kUsage; }

bool ParseOptions(int argc, char** argv, Options* options, OptionError* error) {
  // A refusal is printed as JSON when --json was asked for, wherever it
  // stands among the arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--json") options->json = true;
  }
  // What is not named of the library, the daemon and the scenario,
  // OwnPaths fills in after this (own_paths.h).
  return TakeArguments(argc, argv, options, error);
}

}  // namespace simdevice
}  // namespace kova
