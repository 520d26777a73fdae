/*
 * Builds tagged scalar values for a writer to print, and supplies the text rules that printing
 * needs. Each factory sets a kind and the member that goes with it, leaving the rest at their
 * defaults. The text checks share one strict UTF-8 decoder and differ in how they treat control
 * characters and a final zero byte; floats are printed with the fewest digits that read back as
 * the same value.
 */
#include "tools/kova-msg/field_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kova {
namespace msg {

FieldScalar FieldScalar::Absent(std::string note) {
  FieldScalar value;
  value.note = std::move(note);
  return value;
}

FieldScalar FieldScalar::Bool(bool value) {
  FieldScalar scalar;
  scalar.kind = Kind::kBool;
  scalar.boolValue = value;
  return scalar;
}

FieldScalar FieldScalar::Signed(int64_t value) {
  FieldScalar scalar;
  scalar.kind = Kind::kSigned;
  scalar.signedValue = value;
  return scalar;
}

FieldScalar FieldScalar::Unsigned(uint64_t value, bool showHex) {
  FieldScalar scalar;
  scalar.kind = Kind::kUnsigned;
  scalar.unsignedValue = value;
  scalar.showHex = showHex;
  return scalar;
}

FieldScalar FieldScalar::Id(uint64_t value) {
  FieldScalar scalar = Unsigned(value, /*showHex=*/true);
  scalar.isId = true;
  return scalar;
}

FieldScalar FieldScalar::SignedId(int64_t value) {
  FieldScalar scalar = Signed(value);
  scalar.showHex = true;
  scalar.isId = true;
  return scalar;
}

FieldScalar FieldScalar::Float(double value, bool singlePrecision) {
  FieldScalar scalar;
  scalar.kind = Kind::kFloat;
  scalar.floatValue = value;
  scalar.singlePrecision = singlePrecision;
  return scalar;
}

FieldScalar FieldScalar::Enum(int64_t number, std::string name) {
  FieldScalar scalar;
  scalar.kind = Kind::kEnum;
  scalar.signedValue = number;
  scalar.text = std::move(name);
  return scalar;
}

FieldScalar FieldScalar::Text(std::string text) {
  FieldScalar scalar;
  scalar.kind = Kind::kText;
  scalar.text = std::move(text);
  return scalar;
}

FieldScalar FieldScalar::Bytes(const uint8_t* data, size_t size) {
  FieldScalar scalar;
  scalar.kind = Kind::kBytes;
  // Keeps the pointer, not a copy: the buffer must outlive the scalar.
  scalar.bytes = data;
  scalar.size = size;
  scalar.bytesAreText = LooksLikeText(data, size);
  return scalar;
}

FieldScalar FieldScalar::Bytes(const std::vector<uint8_t>& bytes) {
  return Bytes(bytes.data(), bytes.size());
}

FieldScalar& FieldScalar::WithNote(std::string text_note) {
  note = std::move(text_note);
  return *this;
}

FieldScalar& FieldScalar::WithKind(std::string kindName) {
  typeName = std::move(kindName);
  return *this;
}

namespace {

// The length of the UTF-8 sequence at `data` (at most `left` bytes), or 0
// when it is not one: overlong forms, surrogates and code points above
// U+10FFFF are not. `codePoint` gets its value.
size_t Utf8Sequence(const uint8_t* data, size_t left, uint32_t* codePoint) {
  // Read before left is checked, so callers must have at least one byte.
  const uint8_t lead = data[0];
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  // Lead bytes C2..DF, E0..EF and F0..F4 start sequences of 2, 3 and 4.
  size_t length = 4;
  // 80..BF are continuation bytes, C0 and C1 could start only overlong forms, and nothing above F4
  // starts a code point up to U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return 0;
  if (lead <= 0xDF) {
    length = 2;
  } else if (lead <= 0xEF) {
    length = 3;
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (left < length) return 0;
  // Strips the length bits from the lead. E2 82 AC has length 3 and mask 0F: the value goes from 2
  // to 82 to 20AC in hex.
  uint32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((data[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (data[i] & 0x3F);
  }
  // The lead alone cannot rule these out: E0 80 80 decodes to 0, below the 0x800 that three bytes
  // need.
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *codePoint = value;
  return length;
}

bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

bool FieldScalar::LooksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  // One final zero byte is taken as a terminator; a second one is a control character and fails. A
  // lone zero byte passes as empty text.
  const size_t textSize = data[size - 1] == 0 ? size - 1 : size;
  for (size_t i = 0; i < textSize;) {
    uint32_t codePoint = 0;
    const size_t length = Utf8Sequence(data + i, textSize - i, &codePoint);
    if (length == 0) return false;
    const bool allowed = codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
    if (IsControl(codePoint) && !allowed) return false;
    i += length;
  }
  return true;
}

// Stricter than LooksLikeText: tab and line breaks give 0 here too.
size_t FieldScalar::PrintableCharacter(const uint8_t* data, size_t left) {
  if (left == 0) return 0;
  uint32_t codePoint = 0;
  const size_t length = Utf8Sequence(data, left, &codePoint);
  return length == 0 || IsControl(codePoint) ? 0 : length;
}

std::string FieldScalar::TextOf(const uint8_t* data, size_t size) {
  const size_t textSize = size > 0 && data[size - 1] == 0 ? size - 1 : size;
  return std::string(reinterpret_cast<const char*>(data), textSize);
}

// Checks the encoding alone, so control characters and zero bytes pass, as does an empty string.
bool FieldScalar::IsUtf8(const std::string& text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8Sequence(data + i, text.size() - i, &codePoint);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string FieldScalar::FormatFloat(double value, bool singlePrecision) {
  // NaN differs even from itself, so the comparison below would never accept it.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  // 9 and 17 digits are enough to restore any float or double, so the loop ends by its break. 0.1f
  // widened to double gives "0.1", as the comparison is made in float.
  const int maxDigits = singlePrecision ? 9 : 17;
  int digits = 1;
  for (; digits <= maxDigits; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    const bool same = singlePrecision ? strtof(text, nullptr) == static_cast<float>(value)
                                      : strtod(text, nullptr) == value;
    if (same) break;
  }
  // %g turns to an exponent once it exceeds the digits ("-3.6e+02" for
  // -360); write moderate magnitudes out in full instead.
  const char* exponent = strchr(text, 'e');
  if (exponent != nullptr) {
    const int power = atoi(exponent + 1);
    if (power >= -5 && power <= 16) {
      // For -360 two digits suffice and the power is 2, so 2 - 1 - 2 is below 0 and no decimals
      // are printed. 1e-05 has one digit and gets 5 decimals: 0.00001.
      const int decimals = digits - 1 - power > 0 ? digits - 1 - power : 0;
      snprintf(text, sizeof text, "%.*f", decimals, value);
    }
  }
  return text;
}

}  // namespace msg
}  // namespace kova
