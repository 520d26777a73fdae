// ScenarioInjection: the `inject` lines of a scenario (sim/scenarios/README.md)
// for ScenarioParser, and the names that they may use:
//
//   inject CALL errno=E rate=R [times=N] [seed=N] [threads=NAME,...] for DURATION
//   inject CALL off
//   inject all off
//
// CALL is one of the calls that the fault-injection layer can fail
// (sim/faults/faults.h), by its C name; E a symbolic errno. The calls fail
// only on the threads where the library's code runs (LibraryThreads), or on
// the ones named. A bad line throws ScenarioRefusal (scenario_words.h) for
// the parser to report.
//
// The lists are kept here rather than taken from the fault layer, so that
// the parser (and its fuzz target) do not need the layer linked; a test
// checks that the calls are the layer's.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class ScenarioInjection {
 public:
  ScenarioInjection() = delete;

  // The calls that the fault-injection layer can fail, in its order.
  static const std::vector<std::string>& Calls();
  // The names of the threads where the library's code runs: its own threads
  // and those of the platform that run its callbacks (HAL callbacks, binder
  // death notifications) and of the host that calls into it.
  static const std::vector<std::string>& LibraryThreads();
  // The errno with that symbolic name ("EAGAIN"); 0 when there is none.
  static int ErrnoOf(const std::string& name);

  // Parses the words of an `inject` line into `step` (kInject).
  static void Parse(const std::vector<std::string>& words, Step* step);
};

}  // namespace engine
}  // namespace kova
