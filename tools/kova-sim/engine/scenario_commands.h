// ScenarioCommands: the commands of a scenario line (sim/scenarios/README.md),
// for ScenarioParser. One parse function per command, chosen by the line's
// first word from a table: the device's own steps (wait, spawn, create,
// stats, display, daemon, hal, hub, forget, settle, resources) here, and the others
// from the parsers of their own (ExpectationParser, ScenarioInjection,
// ScenarioReplay, NanoappEventParser). Steps that the run's transport cannot carry out (a
// HAL death on the socket transport, a daemon restart on the HAL transport)
// are refused too. A bad line throws ScenarioRefusal (scenario_words.h) for
// the parser to report.
//
// Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

// The words of one line from its command on, and the transport of the run:
// what a command's parse function reads.
struct CommandLine {
  const std::vector<std::string>& words;  // words[0] is the command
  const std::vector<bool>& quoted;        // which words were quoted strings
  TransportKind transport;

  // The word at `index`; "" past the end.
  std::string word(size_t index) const;
  // Refuses the line with "usage: USAGE" unless it has `count` words.
  void ExpectWords(size_t count, const std::string& usage) const;
  // Refuses the line unless the run uses `wanted`; `what` names the step.
  void NeedTransport(TransportKind wanted, const std::string& what) const;
};

class ScenarioCommands {
 public:
  // How long `settle` waits at most, unless its line says.
  static constexpr std::chrono::milliseconds kSettleBound{10000};
  // How long `resources mark` waits at most for a quiet device.
  static constexpr std::chrono::milliseconds kMarkQuietBound{10000};
  // How far one `advance` may move the clocks.
  static constexpr std::chrono::milliseconds kMaxAdvance = std::chrono::hours(24 * 30);

  ScenarioCommands() = delete;

  // Parses the command `line.words[0]` into `step`.
  static void Parse(const CommandLine& line, Step* step);
};

}  // namespace engine
}  // namespace kova
