// A log line built from a printf format whose only conversions are "%f" and
// "%d", character for character as snprintf writes it when each "%f" is given
// a float (widened to double, as a variadic argument is) and each "%d" an int,
// "nan", "-nan", "inf" and "-inf" included. The numbers are converted with
// std::to_chars, which gives printf's text without printf's parsing of the
// format and its arbitrary-precision conversion: every barometric peak logs
// such a line on the thread that receives it.
//
// Each Fixed() or Int() writes the format up to its next conversion and then
// the value in the conversion's place; the caller gives the values in the
// format's order and of its types. text() writes the rest of the format. A
// line of more than kCapacity - 1 characters is cut there, as snprintf into a
// buffer of kCapacity cuts it.
//
// Lives on its caller's stack and is used by one thread; `format` must stay
// alive until the last call.
#pragma once

#include <cstddef>

namespace kova {

class DecimalLine {
 public:
  static constexpr size_t kCapacity = 256;  // the terminating NUL included

  explicit DecimalLine(const char* format);
  DecimalLine(const DecimalLine&) = delete;
  DecimalLine& operator=(const DecimalLine&) = delete;

  // Writes the format up to its next conversion, then `value` as "%f" does.
  DecimalLine& Fixed(float value);
  // Writes the format up to its next conversion, then `value` as "%d" does.
  DecimalLine& Int(int value);
  // Writes the rest of the format; returns the NUL-terminated line, valid
  // while this object lives.
  const char* text();

 private:
  // Writes the format up to its next conversion and steps over that.
  void CopyUpToConversion();
  // Writes the number that `convert(first, last)` writes with
  // std::to_chars, or what fits of it.
  template <typename Convert>
  void WriteNumber(Convert convert);
  // Writes what fits of `length` characters of `chars`.
  void Write(const char* chars, size_t length);

  const char* format_;  // the part of the format not written yet
  size_t length_ = 0;   // characters in line_, not NUL-terminated before text()
  char line_[kCapacity];
};

}  // namespace kova
