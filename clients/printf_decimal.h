// Decimal text of numbers, character for character as printf's "%f" (of a
// float, widened to double as a variadic argument) and "%d" write it, for log
// lines on hot paths: the common values are converted with integer
// arithmetic instead of printf's arbitrary-precision one. Pure functions;
// safe from any thread.
#pragma once

#include <cstddef>

namespace kova {

// Room for the longest text of either function, with its terminating NUL:
// "-340282346638528859811704183484516925440.000000" (FLT_MAX, negated).
inline constexpr size_t kPrintfDecimalSize = 48;

// Writes `value` as snprintf(out, kPrintfDecimalSize, "%f", double(value))
// does in the default rounding mode, NUL-terminated; returns its length.
size_t FormatPrintfFixed(float value, char (&out)[kPrintfDecimalSize]);

// Writes `value` as "%d" does, NUL-terminated; returns its length.
size_t FormatPrintfInt(int value, char (&out)[kPrintfDecimalSize]);

}  // namespace kova
