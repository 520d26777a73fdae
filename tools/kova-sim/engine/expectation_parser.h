// ExpectationParser: the `expect` lines of a scenario
// (sim/scenarios/README.md), for ScenarioCommands:
//
//   expect [N | no | exactly N] SUBJECT within|for DURATION
//   expect resources flat | atoms accounted | watchdog | idle within DURATION
//
// SUBJECT is an atom with its values, a message that reached a nanoapp, a
// connection or a dropped atom; the second form is a check (Step::Check). A
// bad line throws ScenarioRefusal (scenario_words.h) for the parser to
// report.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class ExpectationParser {
 public:
  ExpectationParser() = delete;

  // `words[0]` is "expect". Fills kind (kExpect or kCheck) and expect, or
  // check and duration, of `step`.
  static void Parse(const std::vector<std::string>& words, Step* step);
};

}  // namespace engine
}  // namespace kova
