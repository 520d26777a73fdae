#include "tools/kova-sim/engine/repeat_blocks.h"

#include <cctype>
#include <utility>

#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

bool IsName(const std::string& name) {
  if (name.empty() || !(islower(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  for (const char c : name) {
    // The cast matters: a negative char passed to islower or isdigit is undefined behaviour.
    if (!(islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

// A count as written: decimal digits, 0 to kMaxCount.
uint64_t CountValue(const std::string& what, const std::string& text) {
  // Six characters are enough for kMaxCount and keep std::stoull from overflowing. 999999 gets
  // past this test and fails the next one; 0000005 is refused for its length.
  bool digits = !text.empty() && text.size() <= 6;
  for (const char c : text) digits = digits && isdigit(static_cast<unsigned char>(c));
  const uint64_t value = digits ? std::stoull(text) : 0;
  if (!digits || value > RepeatBlocks::kMaxCount) {
    throw ScenarioRefusal{what + " " + text + " is not a count (0 to " +
                          std::to_string(RepeatBlocks::kMaxCount) + ")"};
  }
  return value;
}

}  // namespace

RepeatBlocks::RepeatBlocks(std::map<std::string, std::string> overrides)
    : overrides_(std::move(overrides)), blocks_(1), lines_{0}, open_{0} {}

// The value is looked up when the repeat line is read and stored in the block, so a parameter has
// to be declared above its first use.
uint64_t RepeatBlocks::Count(const std::string& word) const {
  if (word.empty() || word[0] != '$') return CountValue("repeat", word);
  const auto it = parameters_.find(word.substr(1));
  if (it == parameters_.end()) {
    throw ScenarioRefusal{"repeat " + word + ": no 'param " + word.substr(1) +
                          "=N' line before it"};
  }
  return it->second;
}

bool RepeatBlocks::Take(const std::vector<std::string>& words, int line) {
  const std::string& command = words[0];
  if (command == "param") {
    TakeParam(words);
  } else if (command == "repeat") {
    TakeRepeat(words, line);
  } else if (command == "end") {
    TakeEnd(words);
  } else {
    return false;
  }
  return true;
}

void RepeatBlocks::TakeParam(const std::vector<std::string>& words) {
  const size_t equals = words.size() == 2 ? words[1].find('=') : std::string::npos;
  if (equals == std::string::npos)
    throw ScenarioRefusal{"usage: param NAME=N (e.g. param faults=100)"};
  const std::string name = words[1].substr(0, equals);
  if (!IsName(name)) {
    throw ScenarioRefusal{"param " + name + ": a name is lower-case letters, digits and _"};
  }
  if (inside()) throw ScenarioRefusal{"param lines go outside repeat blocks"};
  if (parameters_.count(name) != 0) throw ScenarioRefusal{"param " + name + " is declared twice"};
  // Declared even with a bad value, so that its uses are not refused too.
  parameters_[name] = 0;
  parameters_[name] = CountValue(name, words[1].substr(equals + 1));
  const auto override_value = overrides_.find(name);
  if (override_value != overrides_.end()) {
    parameters_[name] = CountValue("--param " + name, override_value->second);
  }
}

void RepeatBlocks::TakeRepeat(const std::vector<std::string>& words, int line) {
  // Past the limit, the block is only counted, so that its `end` matches:
  // refused once, at the line that goes past it.
  if (too_deep_ > 0 || open_.size() > kMaxDepth) {
    if (too_deep_++ > 0) return;
    throw ScenarioRefusal{"repeat blocks nest at most " + std::to_string(kMaxDepth) + " deep"};
  }
  // The block opens even when the line is bad, so that its `end` matches.
  blocks_.emplace_back();
  blocks_.back().line = line;
  lines_.push_back(line);
  Scenario::Item item;
  item.isBlock = true;
  item.index = blocks_.size() - 1;
  blocks_[open_.back()].items.push_back(item);
  open_.push_back(item.index);
  if (words.size() != 2)
    throw ScenarioRefusal{"usage: repeat COUNT (a number or $NAME), closed by end"};
  blocks_.back().count = Count(words[1]);
}

void RepeatBlocks::TakeEnd(const std::vector<std::string>& words) {
  if (!inside()) throw ScenarioRefusal{"end without a repeat"};
  if (too_deep_ > 0) {
    --too_deep_;
  } else {
    open_.pop_back();
  }
  if (words.size() != 1) throw ScenarioRefusal{"usage: end"};
}

void RepeatBlocks::Add(Step step) {
  steps_.push_back(std::move(step));
  Scenario::Item item;
  item.index = steps_.size() - 1;
  blocks_[open_.back()].items.push_back(item);
}

void RepeatBlocks::Finish(const std::string& file, bool check, Scenario* scenario,
                          std::vector<std::string>* errors) {
  if (check) {
    // Starts at 1 because the whole-file block has no `end`.
    for (size_t i = 1; i < open_.size(); ++i) {
      errors->push_back(file + ":" + std::to_string(lines_[open_[i]]) + ": repeat without an end");
    }
    for (const auto& [name, value] : overrides_) {
      if (parameters_.count(name) == 0) {
        errors->push_back(file + ": --param " + name + "=" + value +
                          ": the scenario has no 'param " + name + "=N' line");
      }
    }
  }
  scenario->steps = std::move(steps_);
  scenario->blocks = std::move(blocks_);
  scenario->parameters = parameters_;
}

}  // namespace engine
}  // namespace kova
