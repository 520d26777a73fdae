// Options: kova-sim's command line (README.md): what to run and how to print
// it. ParseOptions() fills them in, with a default for what was not given
// (the library and the daemon next to kova-sim, the bundled default
// scenario).
//
// Plain values, parsed once on the main thread before anything starts.
#pragma once

#include <string>

#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace simdevice {

struct Options {
  sim::TransportKind transport = sim::TransportKind::kHal;
  bool json = false;
  bool quiet = false;
  sim::ScenarioParser::Parameters params;
  std::string log;  // "" discards the library's log, "-" is standard error
  std::string capture;  // "" writes no capture
  std::string library;
  std::string daemon;
  std::string scenario;
};

// Parses argv. On --help, prints the usage and ends the process with status
// 0; false, after a message on standard error, on a bad argument (kova-sim
// then exits with status 2).
bool ParseOptions(int argc, char** argv, Options* options);

}  // namespace simdevice
}  // namespace kova
