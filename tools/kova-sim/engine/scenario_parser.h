// ScenarioParser: reads the text form of a scenario (sim/scenarios/README.md)
// into a Scenario, refusing every bad line with "FILE:LINE: reason". It
// splits each line into words (ScenarioWords), takes an `at TIME` off its
// front, and hands its command to ScenarioCommands, which refuses the steps
// that the chosen transport cannot carry out as well (a HAL death on the
// socket transport, a daemon restart on the HAL transport). Repeat blocks
// and their parameters go through RepeatBlocks.
//
// A scenario may name its transport with a line `transport hal | socket`
// before its first step. The run's transport (kova-sim's --transport), when
// there is one, must be that one: the other is refused at that line. Without
// one, the scenario's transport is used (the HAL when it names none), and
// the steps are read for it.
//
// Stateless; safe to call from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class ScenarioParser {
 public:
  // Values for the scenario's parameters (`param NAME=N` lines), by name,
  // as written: kova-sim's --param NAME=N.
  using Parameters = std::map<std::string, std::string>;

  // Larger scenario files are refused rather than read whole (a device such
  // as /dev/zero never ends).
  static constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

  ScenarioParser() = delete;

  // Parses `text`, named `file` in messages, for the run's `transport`
  // (none: the scenario's). True when every line is good; otherwise `errors`
  // holds one "FILE:LINE: reason" per bad line (and a "FILE: reason" for
  // what concerns the whole file), and `scenario` the good lines' steps.
  static bool Parse(const std::string& text, const std::string& file,
                    std::optional<TransportKind> transport, Scenario* scenario,
                    std::vector<std::string>* errors);
  // The same with `overrides` for the defaults of its parameters; an
  // override of a parameter that the scenario does not declare is an error.
  static bool Parse(const std::string& text, const std::string& file,
                    std::optional<TransportKind> transport, const Parameters& overrides,
                    Scenario* scenario, std::vector<std::string>* errors);

  // How a scenario at `path` is named in messages: the path, or "(standard
  // input)" for "-".
  static std::string FileName(const std::string& path);

  // Reads and parses a file, "-" for standard input (named FileName(path),
  // and so is the scenario); a file that cannot be read is one error, which
  // says why ("FILE: cannot read the scenario: Is a directory").
  static bool ParseFile(const std::string& path, std::optional<TransportKind> transport,
                        Scenario* scenario, std::vector<std::string>* errors);
  static bool ParseFile(const std::string& path, std::optional<TransportKind> transport,
                        const Parameters& overrides, Scenario* scenario,
                        std::vector<std::string>* errors);
};

}  // namespace engine
}  // namespace kova
