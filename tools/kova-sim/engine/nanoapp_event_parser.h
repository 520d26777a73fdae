// NanoappEventParser: reads a scenario step that makes a simulated nanoapp
// send a message ("drop_detect drop v5 ...", "ip_health peak ...", "ar_bridge
// motion ...", "NANOAPP raw type=N payload=HEX") into the step's message type
// and encoded payload. A bad line throws ScenarioRefusal (scenario_words.h);
// used only by ScenarioParser. Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class NanoappEventParser {
 public:
  NanoappEventParser() = delete;

  // `words[0]` is the nanoapp's name. Fills kind, nanoapp, messageType,
  // payload and raw of `step`.
  static void Parse(const std::vector<std::string>& words, Step* step);

 private:
  static void ParseDrop(const std::vector<std::string>& words, Step* step);
  static void ParsePeak(const std::vector<std::string>& words, Step* step);
  static void ParseMotion(const std::vector<std::string>& words, Step* step);
  static void ParseRaw(const std::vector<std::string>& words, Step* step);
};

}  // namespace engine
}  // namespace kova
