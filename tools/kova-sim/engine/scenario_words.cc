/*
 * Splits scenario lines into words and converts single words into values, throwing ScenarioRefusal
 * on input it does not accept; ParseDuration returns false instead, and Duration wraps it. Split
 * and SourceText are a pair: the text built from a line's words splits back into the same words
 * and quoted flags. ScenarioArguments indexes the NAME=VALUE words once, hands them out through
 * Take and treats what is left as unknown, so CheckAllTaken belongs after the last Take or
 * ApplySize.
 */
#include "tools/kova-sim/engine/scenario_words.h"

#include <cctype>
#include <cmath>

namespace kova {
namespace engine {

namespace {

// The quoted word that starts past the quote at `*i`, unescaped; `*i` ends
// past its closing quote.
std::string QuotedWord(const std::string& line, size_t* i) {
  std::string word;
  while (*i < line.size()) {
    const char q = line[(*i)++];
    if (q == '"') return word;
    // A backslash that ends the line starts no escape: it joins the word, and the loop then runs
    // out into the refusal below.
    if (q == '\\' && *i < line.size()) {
      const char e = line[(*i)++];
      if (e == 'n')
        word += '\n';
      else if (e == '"' || e == '\\')
        word += e;
      else
        throw ScenarioRefusal{std::string("unknown escape \\") + e + " in a quoted string"};
      continue;
    }
    word += q;
  }
  throw ScenarioRefusal{"unterminated quoted string"};
}

// The unquoted word at `*i`, up to a blank or a comment; `*i` ends past it.
std::string PlainWord(const std::string& line, size_t* i) {
  std::string word;
  // A quote inside a plain word is an ordinary character, so `a"b` is one word.
  while (*i < line.size() && line[*i] != ' ' && line[*i] != '\t' && line[*i] != '\r' &&
         line[*i] != '#') {
    word += line[(*i)++];
  }
  return word;
}

}  // namespace

std::vector<std::string> ScenarioWords::Split(const std::string& line, std::vector<bool>* quoted) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    // No blank is needed after a closing quote: `"a"b` gives two words, and `""` gives an empty
    // one. PlainWord takes at least one character here, since blanks, # and an opening quote are
    // ruled out, so the loop moves on.
    const bool is_quoted = c == '"';
    if (is_quoted) ++i;
    words.push_back(is_quoted ? QuotedWord(line, &i) : PlainWord(line, &i));
    quoted->push_back(is_quoted);
  }
  return words;
}

std::string ScenarioWords::SourceText(const std::vector<std::string>& words,
                                      const std::vector<bool>& quoted) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    if (!quoted[i]) {
      text += words[i];
      continue;
    }
    text += '"';
    for (const char c : words[i]) {
      if (c == '\n')
        text += "\\n";
      else if (c == '"' || c == '\\')
        text += std::string("\\") + c;
      else
        text += c;
    }
    text += '"';
  }
  return text;
}

bool ScenarioWords::ParseDuration(const std::string& text, std::chrono::milliseconds* duration) {
  double scale = 0;
  std::string number;
  // ms is tried first because it ends in s too: `250ms` would otherwise leave `250m` as its
  // number.
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
    scale = 1;
    number = text.substr(0, text.size() - 2);
  } else if (text.size() > 1 && text.back() == 's') {
    scale = 1000;
    number = text.substr(0, text.size() - 1);
  } else {
    return false;
  }
  // Keeps out forms that strtod accepts, such as `-1`, `1e3` or `inf`, so no duration is negative.
  // `1.2.3` gets through here and fails the end test below.
  for (const char c : number) {
    if (!isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  char* end = nullptr;
  const double value = strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || !std::isfinite(value)) return false;
  const double ms = value * scale;
  // Compared before rounding, so the conversion cannot overflow: `1.5s` becomes 1500 and passes,
  // `3600.1s` becomes 3600100, above 3600000, and is refused.
  if (ms > static_cast<double>(kMaxDuration.count())) return false;
  *duration = std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
  return true;
}

std::chrono::milliseconds ScenarioWords::Duration(const std::string& text) {
  std::chrono::milliseconds duration{0};
  if (!ParseDuration(text, &duration)) {
    throw ScenarioRefusal{"'" + text +
                          "' is not a duration (a number with ms or s, e.g. 250ms or 1.5s, "
                          "at most 1 hour)"};
  }
  return duration;
}

float ScenarioWords::Float(const std::string& name, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const float value = strtof(text.c_str(), &end);
  // ERANGE alone is not enough to refuse: `1e50` overflows to infinity and is refused, while a
  // value too small for a float is kept as strtof returns it.
  if (text.empty() || *end != '\0' || (errno == ERANGE && std::isinf(value))) {
    throw ScenarioRefusal{name + "=" + text + " is not a number"};
  }
  return value;
}

std::vector<uint8_t> ScenarioWords::Hex(const std::string& name, const std::string& text) {
  if (text.size() % 2 != 0) throw ScenarioRefusal{name + " needs an even number of hex digits"};
  if (text.size() / 2 > ScenarioWords::kMaxPayloadBytes) {
    throw ScenarioRefusal{name + " is longer than " +
                          std::to_string(ScenarioWords::kMaxPayloadBytes) + " bytes"};
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    char* end = nullptr;
    const unsigned long byte = strtoul(pair.c_str(), &end, 16);
    // strtoul would accept a sign or a blank in front, as in `+f`, so both characters are checked
    // as well.
    if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1]))) {
      throw ScenarioRefusal{name + " has a character that is not a hex digit"};
    }
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return bytes;
}

ScenarioArguments::ScenarioArguments(const std::vector<std::string>& words, size_t first,
                                     const std::string& what) {
  for (size_t i = first; i < words.size(); ++i) {
    // Only the first = separates: `a=b=c` gives the name a and the value `b=c`. An empty value is
    // accepted, an empty name is not.
    const size_t equals = words[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      throw ScenarioRefusal{"'" + words[i] + "' in " + what + " is not NAME=VALUE"};
    }
    const std::string name = words[i].substr(0, equals);
    if (values_.count(name) != 0) throw ScenarioRefusal{name + " is given twice"};
    values_[name] = words[i].substr(equals + 1);
    order_.push_back(name);
  }
}

std::optional<std::string> ScenarioArguments::Take(const std::string& name) {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  std::string value = it->second;
  values_.erase(it);
  return value;
}

void ScenarioArguments::CheckAllTaken(const std::string& what, const std::string& known) const {
  // Goes by order_ because the map sorts by name: the leftover written first is the one reported.
  // Take removes names from values_ only.
  for (const std::string& name : order_) {
    if (values_.count(name) != 0) {
      throw ScenarioRefusal{"unknown argument " + name + " for " + what + " (known: " + known +
                            ")"};
    }
  }
}

void ScenarioArguments::ApplySize(std::vector<uint8_t>* payload) {
  if (auto size = Take("size")) {
    const auto bytes = ScenarioWords::IntegerOf<uint32_t>("size", *size);
    if (bytes > ScenarioWords::kMaxPayloadBytes) {
      throw ScenarioRefusal{"size=" + *size + " is more than " +
                            std::to_string(ScenarioWords::kMaxPayloadBytes)};
    }
    // With size=4 a payload of 2 bytes gains two zero bytes; with size=1 it keeps its first byte.
    payload->resize(bytes, 0);
  }
}

}  // namespace engine
}  // namespace kova
