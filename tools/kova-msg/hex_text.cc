/*
 * Converts bytes to hex text and back through the shared text helpers, and adds the set of
 * separators and the wording of the errors. LooksLikeHex is a cheaper test of characters alone, so
 * text that passes it can still fail Parse: "0x" does.
 */
#include "tools/kova-msg/hex_text.h"

#include "sim/text/hex_groups.h"

namespace kova {
namespace msg {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',';
}

using text::HexGroupFault;

}  // namespace

std::string HexText::Encode(const uint8_t* data, size_t size) {
  return text::HexDigits(data, size);
}

std::string HexText::Encode(const std::vector<uint8_t>& bytes) {
  return Encode(bytes.data(), bytes.size());
}

// ParseHexGroups fills the group that the messages quote. On success the error string is left
// untouched.
bool HexText::Parse(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  std::string group;
  switch (text::ParseHexGroups(text, IsSeparator, bytes, &group)) {
    case HexGroupFault::kNone:
      return true;
    case HexGroupFault::kNoDigits:
      *error = "no hex digits after \"" + group + "\"";
      return false;
    case HexGroupFault::kNotADigit:
      *error = "not a hex digit in \"" + group + "\"";
      return false;
    case HexGroupFault::kOddDigits:
      *error = "odd number of hex digits in \"" + group + "\"";
      return false;
  }
  return false;
}

bool HexText::LooksLikeHex(const std::vector<uint8_t>& data) {
  bool anyDigit = false;
  bool onlySeparators = true;
  for (const uint8_t byte : data) {
    const char c = static_cast<char>(byte);
    if (text::HexDigitValue(c) >= 0) {
      anyDigit = true;
    } else if (!IsSeparator(c) && c != 'x' && c != 'X') {
      return false;
    }
    onlySeparators = onlySeparators && IsSeparator(c);
  }
  // The emptiness test is needed because onlySeparators starts out true. A lone line feed gives
  // true, no bytes give false, and so does "xx", which has neither digits nor separators.
  return anyDigit || (onlySeparators && !data.empty());
}

}  // namespace msg
}  // namespace kova
