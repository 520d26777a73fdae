// A log line from a printf format whose only conversions are "%f" and "%d",
// character for character as snprintf writes it when each "%f" is given a
// float (widened to double, as a variadic argument is) and each "%d" an int,
// "nan", "-nan", "inf" and "-inf" included. The numbers are converted with
// std::to_chars, which gives printf's text without printf's parsing of the
// format and its arbitrary-precision conversion: every barometric peak logs
// such a line on the thread that receives it.
//
// The format is the template argument, a constexpr char array (not a string
// literal). Its text between the conversions is found at compile time, where
// the values are also checked against the conversions (a float for each
// "%f", an int for each "%d", as many values as conversions) and the longest
// line that the format can give against the buffer; so nothing is parsed,
// checked or cut at run time. Any other '%' in the format, "%%" included,
// does not compile.
//
//   constexpr char kFormat[] = "peak = %f hPa (bucket: %d)";
//   const kova::DecimalLine<kFormat> line(magnitude, bucket);
//   KOVA_LOGI("%s", line.text());
//
// Lives on its caller's stack and is used by one thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kova {

// The text of a DecimalLine: its buffer and the writing of its parts.
class DecimalLineText {
 public:
  static constexpr size_t kCapacity = 256;  // the terminating NUL included
  // The longest text of one conversion: "-340282346638528859811704183484516925440.000000"
  // (-FLT_MAX with six decimals) and "-2147483648".
  static constexpr size_t kLongestFixed = 47;
  static constexpr size_t kLongestInt = 11;

  DecimalLineText(const DecimalLineText&) = delete;
  DecimalLineText& operator=(const DecimalLineText&) = delete;

  // The NUL-terminated line, valid while this object lives.
  const char* text() const { return line_; }

 protected:
  DecimalLineText() = default;

  // REQUIRES (for each Write): the line's longest text fits in kCapacity,
  // which DecimalLine checks at compile time.
  void Write(const char* chars, size_t length) {
    memcpy(line_ + length_, chars, length);
    length_ += length;
  }
  void Write(float value);  // as "%f"
  void Write(int value);    // as "%d"
  void Finish() { line_[length_] = '\0'; }

 private:
  size_t length_ = 0;  // characters in line_ before Finish()
  char line_[kCapacity];
};

namespace decimal_line {

// The index of the first '%' at or after `from` in `format`, or of its NUL.
constexpr size_t NextConversion(const char* format, size_t from) {
  while (format[from] != '\0' && format[from] != '%') ++from;
  return from;
}

// The conversion that stands at `at` (after a '%'), or '\0' past the end.
constexpr char ConversionAt(const char* format, size_t at) {
  return format[at] == '%' ? format[at + 1] : '\0';
}

// The conversion of a value's type; '\0' for a type that has none.
template <typename Value>
constexpr char ConversionOf() {
  if (std::is_same_v<Value, float>) return 'f';
  if (std::is_same_v<Value, int>) return 'd';
  return '\0';
}

// The longest line that `format` gives, its NUL left out.
constexpr size_t LongestLine(const char* format) {
  size_t length = 0;
  for (size_t i = 0; format[i] != '\0'; ++i) {
    if (format[i] == '%' && format[i + 1] == 'f') {
      length += DecimalLineText::kLongestFixed;
      ++i;
    } else if (format[i] == '%' && format[i + 1] == 'd') {
      length += DecimalLineText::kLongestInt;
      ++i;
    } else {
      ++length;
    }
  }
  return length;
}

}  // namespace decimal_line

template <const char* kFormat>
class DecimalLine : public DecimalLineText {
 public:
  template <typename... Values>
  explicit DecimalLine(Values... values) {
    static_assert(decimal_line::LongestLine(kFormat) < kCapacity,
                  "the longest line of the format does not fit");
    WriteFrom<0>(values...);
  }

 private:
  // Writes the format from index kFrom on, `value` in its next conversion.
  template <size_t kFrom, typename Value, typename... Rest>
  void WriteFrom(Value value, Rest... rest) {
    constexpr size_t kAt = decimal_line::NextConversion(kFormat, kFrom);
    static_assert(decimal_line::ConversionAt(kFormat, kAt) != '\0',
                  "more values than conversions in the format");
    static_assert(decimal_line::ConversionAt(kFormat, kAt) == decimal_line::ConversionOf<Value>(),
                  "a value that is not a float for a %f or an int for a %d");
    Write(kFormat + kFrom, kAt - kFrom);
    Write(value);
    WriteFrom<kAt + 2>(rest...);
  }

  template <size_t kFrom>
  void WriteFrom() {
    constexpr size_t kEnd = decimal_line::NextConversion(kFormat, kFrom);
    static_assert(kFormat[kEnd] == '\0', "fewer values than conversions in the format");
    Write(kFormat + kFrom, kEnd - kFrom);
    Finish();
  }
};

}  // namespace kova
