// EscapedText: text of any bytes (a scenario line, a refusal that quotes
// one, a capture's display state) made safe for a terminal, as the tools'
// text output prints it. Control characters are escaped as JSON escapes them
// (\b \t \n \f \r, any other as \u00XX in lower case): C0 controls, DEL and
// the C1 controls U+0080 to U+009F, so that an ESC sequence in a scenario is
// shown rather than run, and a NUL no longer ends a line early. Bytes that are
// not UTF-8 print as U+FFFD, as in the JSON output. Everything else, UTF-8
// and backslashes included, is kept as it is: the text is not JSON, and "é"
// stays "é". Header only, so that every program may use it whatever it
// links. A plain function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova {
namespace text {

namespace escaped_text_internal {

// The length of the UTF-8 sequence at `text[at]` (1 to 4), or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short).
inline size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80;   // the second byte's bounds, which rule out overlong
  uint8_t high = 0xBF;  // forms, surrogates and code points past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

inline void AppendEscape(uint32_t code, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  switch (code) {
    case '\b':
      *out += "\\b";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\r':
      *out += "\\r";
      return;
    default:
      *out += "\\u00";
      out->push_back(kDigits[(code >> 4) & 0x0f]);
      out->push_back(kDigits[code & 0x0f]);
  }
}

}  // namespace escaped_text_internal

// Whether `text` prints as it is (EscapedText would change nothing).
inline bool IsPrintable(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = escaped_text_internal::Utf8Length(text, at);
    if (length == 0) return false;
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    if (lead < 0x20 || lead == 0x7F) return false;
    if (lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) <= 0x9F) return false;  // C1
    at += length;
  }
  return true;
}

inline std::string EscapedText(std::string_view text) {
  if (IsPrintable(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t at = 0; at < text.size();) {
    const size_t length = escaped_text_internal::Utf8Length(text, at);
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
    } else if (lead < 0x20 || lead == 0x7F) {
      escaped_text_internal::AppendEscape(lead, &out);
      ++at;
    } else if (lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) <= 0x9F) {
      escaped_text_internal::AppendEscape(static_cast<uint8_t>(text[at + 1]), &out);
      at += 2;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace text
}  // namespace kova
