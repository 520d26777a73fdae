// Hex text of bytes, as the tools read and write it: digit pairs in groups
// that separators part, each group with an optional "0x" or "0X". Each
// reader decides which characters separate groups and how it words a bad
// group; what a group means is the same for all. Header only, so that every
// program may use it whatever it links. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace text {

// The value of a hex digit (either case), or -1.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case digit pairs, no separators.
inline std::string HexDigits(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0f]);
  }
  return text;
}

// What is wrong with a group, the first of these that holds.
enum class HexGroupFault {
  kNone,
  kNoDigits,   // nothing after the optional 0x
  kNotADigit,  // a character that is not a hex digit
  kOddDigits,  // an odd number of digits
};

// Appends the bytes of `group` (no separators in it) unless it is faulty.
inline HexGroupFault AppendHexGroup(const std::string& group, std::vector<uint8_t>* bytes) {
  size_t start = 0;
  if (group.size() >= 2 && group[0] == '0' && (group[1] == 'x' || group[1] == 'X')) start = 2;
  if (group.size() == start) return HexGroupFault::kNoDigits;
  for (size_t i = start; i < group.size(); ++i) {
    if (HexDigitValue(group[i]) < 0) return HexGroupFault::kNotADigit;
  }
  if ((group.size() - start) % 2 != 0) return HexGroupFault::kOddDigits;
  for (size_t i = start; i < group.size(); i += 2) {
    bytes->push_back(
        static_cast<uint8_t>(HexDigitValue(group[i]) * 16 + HexDigitValue(group[i + 1])));
  }
  return HexGroupFault::kNone;
}

// Replaces `bytes` with those of `text`'s groups, which the characters that
// `is_separator` accepts part. At the first faulty group it stops (the bytes
// of the groups before it appended) and gives its fault, the group in
// `bad_group`.
template <class IsSeparator>
HexGroupFault ParseHexGroups(const std::string& text, IsSeparator is_separator,
                             std::vector<uint8_t>* bytes, std::string* bad_group) {
  bytes->clear();
  std::string group;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (!group.empty()) {
        const HexGroupFault fault = AppendHexGroup(group, bytes);
        if (fault != HexGroupFault::kNone) {
          *bad_group = group;
          return fault;
        }
      }
      group.clear();
    } else {
      group.push_back(text[i]);
    }
  }
  return HexGroupFault::kNone;
}

}  // namespace text
}  // namespace kova
