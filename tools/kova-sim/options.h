// Options: kova-sim's command line (README.md): what to run and how to print
// it. ParseOptions() fills them in; what was not given of the library, the
// daemon and the scenario, OwnPaths (own_paths.h) fills in after it.
//
// Plain values, parsed once on the main thread before anything starts.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace simdevice {

struct Options {
  // What kova-sim is asked to do: run the scenario, or only one of these.
  enum class Action {
    kRun,
    kHelp,     // --help, -h: print the usage
    kVersion,  // --version
    kCheck,    // --check: parse the scenario and print its plan
  };

  Action action = Action::kRun;
  engine::TransportKind transport = engine::TransportKind::kHal;
  bool transportGiven = false;  // --transport was given (else the scenario's is used)
  bool json = false;
  bool quiet = false;
  engine::ScenarioParser::Parameters params;
  std::string log;  // "" discards the library's log, "-" is standard error
  // The whole run ends with a partial summary once this has passed.
  std::optional<std::chrono::milliseconds> timeout;
  std::string capture;  // "" writes no capture
  std::string library;
  std::string daemon;
  std::string scenario;
};

// The usage text of --help, which lists every option and exit status.
const char* Usage();

// The line that follows a refusal of the arguments: where to read more.
const char* HelpPointer();

// Why the arguments were refused.
struct OptionError {
  std::string reason;  // "unknown option --frob"
};

// Parses argv with getopt_long, options by their full names only (no
// abbreviations); "--" ends them, and a lone "-" is the scenario on standard
// input. False on a bad argument, with `error`
// saying why (kova-sim then exits with status 2); `options->json` is set
// even then when --json was among the options, so that the error can be
// printed as JSON. Resets getopt's state: it may run more than once in a
// process, one parse at a time.
bool ParseOptions(int argc, char** argv, Options* options, OptionError* error);

}  // namespace simdevice
}  // namespace kova
