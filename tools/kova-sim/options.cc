#include "tools/kova-sim/options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace kova {
namespace simdevice {
namespace {

constexpr const char* kUsage =
    "usage: kova-sim [--transport hal|socket] [--json] [--quiet] [--log FILE|-]\n"
    "                [--capture FILE] [--param NAME=N]... [--library PATH] [--daemon PATH]\n"
    "                [SCENARIO]\n"
    "\n"
    "Runs SCENARIO (default: the bundled default scenario) on the simulated device.\n"
    "  --transport hal     the context hub HAL is declared and running (default)\n"
    "  --transport socket  no HAL: the CHRE daemon listens on \"chre\" in a process of its own\n"
    "  --json              one JSON object per output line\n"
    "  --quiet             only notes, failures and the summary (no atoms, steps or held\n"
    "                      expectations)\n"
    "  --param NAME=N      the scenario's parameter NAME (a 'param NAME=N' line) is N\n"
    "  --log FILE          the library's log lines go to FILE (- for standard error);\n"
    "                      without it they are discarded\n"
    "  --capture FILE      every message that crosses the transport, and each display\n"
    "                      change, is written to FILE (sim/scenarios/capture.md)\n"
    "  --library PATH      libkovananoappclients.so (default: next to kova-sim)\n"
    "  --daemon PATH       kova-chre-daemon (default: next to kova-sim)\n"
    "Exit status: 0 every expectation held, 1 one failed, 2 the run could not start.\n";

// The value of an option: none when it was the last argument.
using Value = std::optional<std::string>;

bool TakeParam(const Value& value, Options* options) {
  const size_t equals = value ? value->find('=') : std::string::npos;
  if (equals == std::string::npos || equals == 0) {
    fprintf(stderr, "kova-sim: --param takes NAME=N\n");
    return false;
  }
  options->params[value->substr(0, equals)] = value->substr(equals + 1);
  return true;
}

bool TakeTransport(const Value& value, Options* options) {
  if (!value || (*value != "hal" && *value != "socket")) {
    fprintf(stderr, "kova-sim: --transport takes hal or socket\n");
    return false;
  }
  options->transport = *value == "hal" ? sim::TransportKind::kHal : sim::TransportKind::kSocket;
  return true;
}

// A path option; a missing value fails without a message of its own.
template <std::string Options::*path>
bool TakePath(const Value& value, Options* options) {
  if (!value) return false;
  options->*path = *value;
  return true;
}

// An option that takes a value, as `--NAME VALUE` or `--NAME=VALUE`, and
// what it does with it: false when it refuses the value.
struct ValuedOption {
  const char* name;
  bool (*take)(const Value& value, Options* options);
};
constexpr ValuedOption kValuedOptions[] = {
    {"--param", TakeParam},
    {"--transport", TakeTransport},
    {"--log", TakePath<&Options::log>},
    {"--capture", TakePath<&Options::capture>},
    {"--library", TakePath<&Options::library>},
    {"--daemon", TakePath<&Options::daemon>},
};

const ValuedOption* FindValuedOption(const std::string& arg) {
  for (const ValuedOption& option : kValuedOptions) {
    const std::string name = option.name;
    if (arg == name || arg.rfind(name + "=", 0) == 0) return &option;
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
bool TakeScenario(const std::string& arg, Options* options) {
  if (!arg.empty() && arg[0] == '-') {
    fprintf(stderr, "kova-sim: unknown option %s\n%s", arg.c_str(), kUsage);
    return false;
  }
  if (!options->scenario.empty()) {
    fprintf(stderr, "kova-sim: one scenario at a time\n%s", kUsage);
    return false;
  }
  options->scenario = arg;
  return true;
}

std::string OwnDirectory() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  std::string self(path.data(), static_cast<size_t>(length));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      exit(0);
    }
    if (arg == "--json") {
      options->json = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (const ValuedOption* option = FindValuedOption(arg)) {
      if (!option->take(ValueOf(arg, argc, argv, &i), options)) return false;
    } else if (!TakeScenario(arg, options)) {
      return false;
    }
  }
  const std::string own = OwnDirectory();
  if (options->library.empty()) options->library = own + "/libkovananoappclients.so";
  if (options->daemon.empty()) options->daemon = own + "/kova-chre-daemon";
  if (options->scenario.empty()) options->scenario = KOVA_DEFAULT_SCENARIO;
  return true;
}

}  // namespace simdevice
}  // namespace kova
