/*
 * Writes bytes as hex digits, reads such text back, and guesses whether a buffer holds hex text at
 * all. Parse collects the characters between separators into a group and hands each group to
 * ParseGroup, which checks it whole before adding bytes. LooksLikeHex looks at single characters
 * only, so text that passes it can still fail Parse, for example "0a0" with its odd digit.
 */
#include "tools/kova-msg/hex_text.h"

namespace kova {
namespace msg {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes of one group (separators already removed).
bool ParseGroup(const std::string& group, std::vector<uint8_t>* bytes, std::string* error) {
  size_t start = 0;
  if (group.size() >= 2 && group[0] == '0' && (group[1] == 'x' || group[1] == 'X')) start = 2;
  const size_t digits = group.size() - start;
  if (digits == 0) {
    *error = "no hex digits after \"" + group + "\"";
    return false;
  }
  // The whole group is checked before its first byte is added, so a refused group adds nothing;
  // bytes of earlier groups stay in `bytes`.
  for (size_t i = start; i < group.size(); ++i) {
    if (DigitValue(group[i]) < 0) {
      *error = "not a hex digit in \"" + group + "\"";
      return false;
    }
  }
  if (digits % 2 != 0) {
    *error = "odd number of hex digits in \"" + group + "\"";
    return false;
  }
  for (size_t i = start; i < group.size(); i += 2) {
    bytes->push_back(static_cast<uint8_t>(DigitValue(group[i]) * 16 + DigitValue(group[i + 1])));
  }
  return true;
}

}  // namespace

std::string HexText::Encode(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0f]);
  }
  return text;
}

std::string HexText::Encode(const std::vector<uint8_t>& bytes) {
  return Encode(bytes.data(), bytes.size());
}

bool HexText::Parse(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  std::string group;
  // The extra turn at `text.size()` ends the last group, which may have no separator after it.
  // Runs of separators leave `group` empty and are skipped, so empty text parses to no bytes.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (!group.empty() && !ParseGroup(group, bytes, error)) return false;
      group.clear();
    } else {
      group.push_back(text[i]);
    }
  }
  return true;
}

bool HexText::LooksLikeHex(const std::vector<uint8_t>& data) {
  bool anyDigit = false;
  bool onlySeparators = true;
  for (const uint8_t byte : data) {
    const char c = static_cast<char>(byte);
    if (DigitValue(c) >= 0) {
      anyDigit = true;
    } else if (!IsSeparator(c) && c != 'x' && c != 'X') {
      return false;
    }
    onlySeparators = onlySeparators && IsSeparator(c);
  }
  // A lone "x" gives false: it is neither a digit nor a separator.
  return anyDigit || (onlySeparators && !data.empty());
}

}  // namespace msg
}  // namespace kova
