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

FieldScalar FieldScalar::Bytes(const uint8_t* data, size_t size, bool bytesAreText) {
  FieldScalar scalar;
  scalar.kind = Kind::kBytes;
  scalar.bytes = data;
  scalar.size = size;
  scalar.bytesAreText = bytesAreText;
  return scalar;
}

FieldScalar FieldScalar::Bytes(const std::vector<uint8_t>& bytes) {
  return Bytes(bytes.data(), bytes.size(), false);
}

FieldScalar& FieldScalar::WithNote(std::string text_note) {
  note = std::move(text_note);
  return *this;
}

bool FieldScalar::LooksLikeText(const uint8_t* data, size_t size) {
  if (size == 0 || data[size - 1] != 0) return false;
  for (size_t i = 0; i + 1 < size; ++i) {
    if ((data[i] < 0x20 || data[i] > 0x7e) && data[i] != '\t') return false;
  }
  return true;
}

std::string FieldScalar::FormatFloat(double value, bool singlePrecision) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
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
      const int decimals = digits - 1 - power > 0 ? digits - 1 - power : 0;
      snprintf(text, sizeof text, "%.*f", decimals, value);
    }
  }
  return text;
}

}  // namespace msg
}  // namespace kova
