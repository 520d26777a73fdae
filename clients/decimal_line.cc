#include "clients/decimal_line.h"

#include <charconv>
#include <cstring>

namespace kova {
namespace {

// Room for the longest number: "-340282346638528859811704183484516925440.000000"
// (-FLT_MAX with six decimals), 47 characters.
constexpr size_t kNumberSize = 48;
constexpr int kFixedPrecision = 6;  // "%f" writes six decimals

}  // namespace

DecimalLine::DecimalLine(const char* format) : format_(format) {}

DecimalLine& DecimalLine::Fixed(float value) {
  CopyUpToConversion();
  WriteNumber([value](char* first, char* last) {
    return std::to_chars(first, last, static_cast<double>(value), std::chars_format::fixed,
                         kFixedPrecision);
  });
  return *this;
}

DecimalLine& DecimalLine::Int(int value) {
  CopyUpToConversion();
  WriteNumber([value](char* first, char* last) { return std::to_chars(first, last, value); });
  return *this;
}

const char* DecimalLine::text() {
  const size_t rest = strlen(format_);
  Write(format_, rest);
  format_ += rest;
  line_[length_] = '\0';
  return line_;
}

void DecimalLine::CopyUpToConversion() {
  const char* const percent = strchr(format_, '%');
  if (percent == nullptr) {
    text();  // no conversion left: the value follows the whole format
    return;
  }
  Write(format_, static_cast<size_t>(percent - format_));
  format_ = percent[1] == '\0' ? percent + 1 : percent + 2;
}

template <typename Convert>
void DecimalLine::WriteNumber(Convert convert) {
  // Straight into the line; only a number that does not fit in the room
  // left is converted aside, to write the part that fits.
  char* const end = line_ + kCapacity - 1;  // room for the NUL stays
  std::to_chars_result result = convert(line_ + length_, end);
  if (result.ec == std::errc()) {
    length_ = static_cast<size_t>(result.ptr - line_);
    return;
  }
  char number[kNumberSize];
  result = convert(number, number + sizeof number);
  if (result.ec == std::errc()) Write(number, static_cast<size_t>(result.ptr - number));
}

void DecimalLine::Write(const char* chars, size_t length) {
  const size_t room = kCapacity - 1 - length_;
  const size_t written = length < room ? length : room;
  memcpy(line_ + length_, chars, written);
  length_ += written;
}

}  // namespace kova
