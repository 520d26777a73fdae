// The pieces of a scenario line, for ScenarioParser and the parsers of its
// commands: the words of a line, the values they hold (durations, integers
// in range, floats, hex bytes), tables of words and NAME=VALUE arguments. A
// bad piece throws ScenarioRefusal with the reason, which the parser turns
// into "FILE:LINE: reason"; nothing outside the parser sees it. This is the
// bottom layer of the parser: it calls none of the parsers above it.
//
// Stateless helpers and small value types; safe from any thread.
#pragma once

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace engine {

// Why a line is refused.
struct ScenarioRefusal {
  std::string reason;
};

class ScenarioWords {
 public:
  ScenarioWords() = delete;

  static constexpr std::chrono::milliseconds kMaxDuration = std::chrono::hours(1);
  static constexpr size_t kMaxPayloadBytes = 4096;

  // The words of a line. A word may be a double-quoted string with the
  // escapes \" \\ \n (`quoted` says which were); a # outside quotes starts
  // a comment.
  static std::vector<std::string> Split(const std::string& line, std::vector<bool>* quoted);
  // The words joined by single blanks, quoted ones quoted again.
  static std::string SourceText(const std::vector<std::string>& words,
                                const std::vector<bool>& quoted);

  // A duration: a decimal number with the unit ms or s ("250ms", "1.5s"),
  // at most kMaxDuration. False on anything else.
  static bool ParseDuration(const std::string& text, std::chrono::milliseconds* duration);
  // The same, refusing anything else.
  static std::chrono::milliseconds Duration(const std::string& text);
  template <class Integer>
  static Integer IntegerOf(const std::string& name, const std::string& text);
  static float Float(const std::string& name, const std::string& text);
  static std::vector<uint8_t> Hex(const std::string& name, const std::string& text);
};

// A word of the format and what it stands for: a parser looks words up in a
// table of them (FindWord).
template <class Value>
struct WordOf {
  const char* text;
  Value value;
};

// The entry of `table` for `text`; null when there is none.
template <class Value, size_t N>
const WordOf<Value>* FindWord(const WordOf<Value> (&table)[N], const std::string& text) {
  for (const WordOf<Value>& word : table) {
    if (text == word.text) return &word;
  }
  return nullptr;
}

// NAME=VALUE arguments of a step, each name at most once.
class ScenarioArguments {
 public:
  // The words from `first` on; `what` names the step in refusals.
  ScenarioArguments(const std::vector<std::string>& words, size_t first, const std::string& what);
  // Removes and returns one argument.
  std::optional<std::string> Take(const std::string& name);
  // Refuses what was not taken; `known` lists the names for the message.
  void CheckAllTaken(const std::string& what, const std::string& known) const;
  // Takes size=N, if given, and cuts or zero-pads `payload` to N bytes.
  void ApplySize(std::vector<uint8_t>* payload);

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> order_;
};

template <class Integer>
Integer ScenarioWords::IntegerOf(const std::string& name, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  // strtoll and strtoull skip white space before the sign, and strtoull
  // negates a "-N" into a huge value: a number starts with its sign or digit.
  bool ok = !text.empty() && !isspace(static_cast<unsigned char>(text[0]));
  Integer value = 0;
  if (std::numeric_limits<Integer>::is_signed) {
    const long long parsed = strtoll(text.c_str(), &end, 0);
    ok = ok && errno == 0 && *end == '\0' && parsed >= std::numeric_limits<Integer>::min() &&
         parsed <= std::numeric_limits<Integer>::max();
    value = static_cast<Integer>(parsed);
  } else {
    const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    ok = ok && errno == 0 && *end == '\0' && text[0] != '-' &&
         parsed <= std::numeric_limits<Integer>::max();
    value = static_cast<Integer>(parsed);
  }
  if (!ok) {
    throw ScenarioRefusal{name + "=" + text + " is not an integer in range " +
                          std::to_string(std::numeric_limits<Integer>::min()) + ".." +
                          std::to_string(std::numeric_limits<Integer>::max())};
  }
  return value;
}

}  // namespace engine
}  // namespace kova
