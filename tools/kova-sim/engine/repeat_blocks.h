// RepeatBlocks: the repeated parts of a scenario and the parameters that
// count them, for ScenarioParser. It reads the lines
//
//   param NAME=N      a parameter with its default (an override may replace it)
//   repeat COUNT      the steps up to the matching `end` run COUNT times;
//   end               COUNT is a number or $NAME; blocks may nest
//
// and files every other step into the innermost open block, building the
// Scenario's blocks (which Scenario::Walk runs). A bad line throws
// ScenarioRefusal (scenario_words.h) for the parser to report.
//
// Used by one parse on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class RepeatBlocks {
 public:
  // The most passes of one block, and the largest parameter.
  static constexpr uint64_t kMaxCount = 100000;
  // How deep blocks nest.
  static constexpr size_t kMaxDepth = 32;

  // `overrides` replace the defaults of `param` lines (NAME to the text of
  // an N), as kova-sim's --param NAME=N.
  explicit RepeatBlocks(std::map<std::string, std::string> overrides);
  RepeatBlocks(const RepeatBlocks&) = delete;
  RepeatBlocks& operator=(const RepeatBlocks&) = delete;

  // Handles `words` when they are a param, repeat or end line (line number
  // `line`) and returns true; false for any other line.
  bool Take(const std::vector<std::string>& words, int line);
  // Whether a repeat block is open.
  bool inside() const { return open_.size() > 1 || too_deep_ > 0; }
  // Files a step into the innermost open block.
  void Add(Step step);

  // Ends the file: with `check` (no line was refused), appends one error per
  // block left open and per override of no parameter; then hands the steps
  // (the good ones, when lines were refused), the blocks and the parameters'
  // values to `scenario`.
  void Finish(const std::string& file, bool check, Scenario* scenario,
              std::vector<std::string>* errors);

 private:
  uint64_t Count(const std::string& word) const;
  // Take()'s `param NAME=N`, `repeat COUNT` and `end` lines.
  void TakeParam(const std::vector<std::string>& words);
  void TakeRepeat(const std::vector<std::string>& words, int line);
  void TakeEnd(const std::vector<std::string>& words);

  const std::map<std::string, std::string> overrides_;
  std::map<std::string, uint64_t> parameters_;
  std::vector<Step> steps_;
  std::vector<Scenario::Block> blocks_;  // [0] is the whole file
  std::vector<int> lines_;               // each block's repeat line
  std::vector<size_t> open_;             // indexes into blocks_, outermost first
  size_t too_deep_ = 0;                  // blocks open past kMaxDepth (not built)
};

}  // namespace engine
}  // namespace kova
