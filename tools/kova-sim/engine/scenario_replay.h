// ScenarioReplay: the `replay FILE [strict]` lines of a scenario
// (sim/scenarios/README.md) for ScenarioParser. FILE is a capture
// (sim/scenarios/capture.md), relative to the scenario's own file unless it
// starts with '/'. The capture is read through, line by line, when the
// scenario is, so that its bad lines are refused before anything runs (with
// the capture's own file and line in the reason); so is a capture with packet
// lines on the HAL transport, which cannot carry host messages. Nothing of it
// is kept: the Replayer reads the file again as the step plays it. `strict`
// makes the step an expectation too: it fails when a message of the
// library's that the capture holds did not come. A bad line throws
// ScenarioRefusal (scenario_words.h) for the parser to report.
//
// Stateless; safe from any thread.
#pragma once

#include <string>

#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/scenario_commands.h"

namespace kova {
namespace engine {

class ScenarioReplay {
 public:
  ScenarioReplay() = delete;

  // How many of a capture's bad lines a refusal names.
  static constexpr size_t kErrorsShown = 3;

  static void Parse(const CommandLine& line, Step* step);

  // `path` as the scenario `scenarioFile` names it.
  static std::string Resolve(const std::string& scenarioFile, const std::string& path);
};

}  // namespace engine
}  // namespace kova
