#include "tools/kova-sim/options.h"

#include <getopt.h>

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
    "                [--library PATH] [--daemon PATH] [SCENARIO|-]\n"
    "       kova-sim --help | --version\n"
    "\n"
    "Runs SCENARIO (default: the bundled default scenario; - for standard input) on the\n"
    "simulated device.\n"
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
    "  4    the output, the log or the capture could not be written\n"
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
  options->transport =
      *value == "hal" ? engine::TransportKind::kHal : engine::TransportKind::kSocket;
  options->transportGiven = true;
  return true;
}

bool TakeTimeout(const Value& value, Options* options, OptionError* error) {
  std::chrono::milliseconds timeout{0};
  if (!value || !engine::ScenarioWords::ParseDuration(*value, &timeout) || timeout.count() <= 0) {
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

// The codes that getopt_long returns for kova-sim's options: -h's own, and
// one above every character for each long option.
enum Code : int {
  kScenarioCode = 1,  // an argument that is no option (optstring's leading '-')
  kHelpCode = 'h',
  kParamCode = 256,
  kTransportCode,
  kTimeoutCode,
  kLogCode,
  kCaptureCode,
  kLibraryCode,
  kDaemonCode,
  kJsonCode,
  kQuietCode,
  kCheckCode,
  kVersionCode,
};

// An option that takes a value, as `--NAME VALUE` or `--NAME=VALUE`.
struct ValuedOption {
  int code;
  Take take;
};
constexpr ValuedOption kValuedOptions[] = {
    {kParamCode, TakeParam},
    {kTransportCode, TakeTransport},
    {kTimeoutCode, TakeTimeout},
    {kLogCode, TakePath<&Options::log>},
    {kCaptureCode, TakePath<&Options::capture>},
    {kLibraryCode, TakePath<&Options::library>},
    {kDaemonCode, TakePath<&Options::daemon>},
};

constexpr option kLongOptions[] = {
    {"param", required_argument, nullptr, kParamCode},
    {"transport", required_argument, nullptr, kTransportCode},
    {"timeout", required_argument, nullptr, kTimeoutCode},
    {"log", required_argument, nullptr, kLogCode},
    {"capture", required_argument, nullptr, kCaptureCode},
    {"library", required_argument, nullptr, kLibraryCode},
    {"daemon", required_argument, nullptr, kDaemonCode},
    {"json", no_argument, nullptr, kJsonCode},
    {"quiet", no_argument, nullptr, kQuietCode},
    {"check", no_argument, nullptr, kCheckCode},
    {"help", no_argument, nullptr, kHelpCode},
    {"version", no_argument, nullptr, kVersionCode},
    {nullptr, 0, nullptr, 0},
};

// Every argument in order, non-options as kScenarioCode; a missing value as
// ':'; getopt itself prints nothing.
constexpr const char* kShortOptions = "-:h";

const ValuedOption* FindValuedOption(int code) {
  for (const ValuedOption& option : kValuedOptions) {
    if (option.code == code) return &option;
  }
  return nullptr;
}

// "--transport" for its code; "-h" for -h's (also --help's).
std::string NameOf(int code) {
  if (code == kHelpCode) return "-h";
  for (const option& long_option : kLongOptions) {
    if (long_option.val == code) return std::string("--") + long_option.name;
  }
  return "";
}

// Whether `arg`, the argument that getopt read as `code`, spells the option
// out in full: getopt also takes an abbreviation (--tran) and a cluster of
// short options (-hx), which kova-sim refuses.
bool SpelledOut(const std::string& arg, int code) {
  if (code == kHelpCode) return arg == "-h" || arg == "--help";
  return arg.substr(0, arg.find('=')) == NameOf(code);
}

bool Unknown(const std::string& arg, OptionError* error) {
  error->reason = "unknown option " + arg;
  return false;
}

// An argument that is not an option of kova-sim's: the scenario.
bool TakeScenario(const std::string& arg, Options* options, OptionError* error) {
  if (!options->scenario.empty()) {
    error->reason = "one scenario at a time";
    return false;
  }
  options->scenario = arg;
  return true;
}

// Takes what getopt returned for `arg`; false when the parse ends here, with
// `error` set when it was refused.
bool TakeCode(int code, const std::string& arg, Options* options, OptionError* error) {
  if (code == kScenarioCode) {
    // A lone "-" is no option to getopt: the scenario on standard input.
    return arg.empty() || arg[0] != '-' || arg == "-" ? TakeScenario(arg, options, error)
                                                      : Unknown(arg, error);
  }
  const int named = code == ':' ? optopt : code;
  if (code == '?' || !SpelledOut(arg, named)) return Unknown(arg, error);
  if (const ValuedOption* valued = FindValuedOption(named)) {
    const Value value = code == ':' ? Value() : Value(optarg);
    if (valued->take(value, options, error)) return true;
    error->reason = NameOf(named) + " " + error->reason;
    return false;
  }
  switch (code) {
    case kJsonCode:
      options->json = true;
      return true;
    case kQuietCode:
      options->quiet = true;
      return true;
    case kCheckCode:
      options->action = Options::Action::kCheck;
      return true;
    case kVersionCode:
      options->action = Options::Action::kVersion;
      return false;
    default:
      options->action = Options::Action::kHelp;
      return false;
  }
}

// Takes every argument; --help and --version end the parse at once, and
// "--" ends the options: every argument after it is a scenario.
bool TakeArguments(int argc, char** argv, Options* options, OptionError* error) {
  opterr = 0;  // kova-sim says why in its own words
  optind = 0;  // glibc's full reset: the parse may run more than once in a process
  for (;;) {
    // The argument that getopt reads next (optind 0 starts at 1).
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    if (!TakeCode(code, argv[at], options, error)) return error->reason.empty();
  }
  for (int i = optind; i < argc; ++i) {
    if (!TakeScenario(argv[i], options, error)) return false;
  }
  return true;
}

}  // namespace

const char* Usage() { return kUsage; }

const char* HelpPointer() { return "Try 'kova-sim --help' for the options."; }

bool ParseOptions(int argc, char** argv, Options* options, OptionError* error) {
  // A refusal is printed as JSON when --json was asked for, wherever it
  // stands among the options.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) == "--json") options->json = true;
  }
  // What is not named of the library, the daemon and the scenario,
  // OwnPaths fills in after this (own_paths.h).
  return TakeArguments(argc, argv, options, error);
}

}  // namespace simdevice
}  // namespace kova
