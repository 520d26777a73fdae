#include "clients/decimal_line.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kova {
namespace {

constexpr int kFixedPrecision = 6;  // "%f" writes six decimals

}  // namespace

void DecimalLineText::Write(float value) {
  char* const first = line_ + length_;
  if (std::isnan(value)) {
    // printf's text for every NaN; libc++'s to_chars would add a payload
    // ("-nan(ind)").
    const char* const text = std::signbit(value) ? "-nan" : "nan";
    const size_t size = std::strlen(text);
    std::memcpy(first, text, size);
    length_ += size;
    return;
  }
  const std::to_chars_result result =
      std::to_chars(first, line_ + kCapacity - 1, static_cast<double>(value),
                    std::chars_format::fixed, kFixedPrecision);
  // It fits: DecimalLine made room for the longest number.
  if (result.ec == std::errc()) length_ += static_cast<size_t>(result.ptr - first);
}

void DecimalLineText::Write(int value) {
  char* const first = line_ + length_;
  const std::to_chars_result result = std::to_chars(first, line_ + kCapacity - 1, value);
  if (result.ec == std::errc()) length_ += static_cast<size_t>(result.ptr - first);
}

}  // namespace kova
