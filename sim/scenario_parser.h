// ScenarioParser: reads the text form of a scenario (sim/scenarios/README.md)
// into a Scenario, refusing every bad line with "FILE:LINE: reason". Steps
// that the chosen transport cannot carry out (a HAL death on the socket
// transport, a daemon restart on the HAL transport) are refused as well.
//
// Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "sim/scenario.h"

namespace kova {
namespace sim {

class ScenarioParser {
 public:
  ScenarioParser() = delete;

  // Parses `text`, named `file` in messages. True when every line is good;
  // otherwise `errors` holds one "FILE:LINE: reason" per bad line (and a
  // "FILE: reason" for what concerns the whole file).
  static bool Parse(const std::string& text, const std::string& file, TransportKind transport,
                    Scenario* scenario, std::vector<std::string>* errors);

  // Reads and parses a file; a file that cannot be read is one error.
  static bool ParseFile(const std::string& path, TransportKind transport, Scenario* scenario,
                        std::vector<std::string>* errors);

  // Parses a duration: a decimal number with the unit ms or s ("250ms",
  // "1.5s"), at most one hour. False on anything else.
  static bool ParseDuration(const std::string& text, std::chrono::milliseconds* duration);
};

}  // namespace sim
}  // namespace kova
