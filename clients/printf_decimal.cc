#include "clients/printf_decimal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kova {
namespace {

constexpr uint64_t kMicroUnits = 1000000;  // six decimals
constexpr int kMantissaBits = 23;
constexpr int kExponentBias = 127;
// Magnitudes from 2^32 up, and infinities and NaNs, go to snprintf.
constexpr int kMaxFastExponent = 31;

// Writes the decimal digits of `value` backwards, ending just before `end`;
// returns the first digit written.
char* DigitsBackwards(uint64_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

}  // namespace

size_t FormatPrintfFixed(float value, char (&out)[kPrintfDecimalSize]) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const int biased = static_cast<int>((bits >> kMantissaBits) & 0xFF);
  const uint32_t fraction = bits & ((1u << kMantissaBits) - 1);
  if (biased - kExponentBias > kMaxFastExponent) {
    // 2^32 and above, infinities, NaNs: printf itself.
    const int length = snprintf(out, sizeof out, "%f", static_cast<double>(value));
    return length > 0 ? static_cast<size_t>(length) : 0;
  }
  // |value| = mantissa * 2^exponent exactly, mantissa below 2^24.
  const uint64_t mantissa = biased == 0 ? fraction : (fraction | (1u << kMantissaBits));
  const int exponent = (biased == 0 ? 1 : biased) - kExponentBias - kMantissaBits;
  // scaled = |value| * 10^6 = mantissa * 10^6 * 2^exponent, below 2^44 * 2^8.
  const uint64_t scaled = mantissa * kMicroUnits;
  uint64_t micros;
  if (exponent >= 0) {
    micros = scaled << exponent;
  } else if (-exponent >= 64) {
    micros = 0;  // below half a millionth: rounds to zero
  } else {
    // Round to nearest, ties to even, as printf does in the default mode.
    const int shift = -exponent;
    micros = scaled >> shift;
    const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (micros & 1) != 0)) ++micros;
  }
  char text[kPrintfDecimalSize];
  char* const end = text + sizeof text;
  char* first = DigitsBackwards(micros % kMicroUnits + kMicroUnits, end);
  *first = '.';  // over the leading 1 that kept the six digits
  first = DigitsBackwards(micros / kMicroUnits, first);
  if (negative) *--first = '-';
  const size_t length = static_cast<size_t>(end - first);
  memcpy(out, first, length);
  out[length] = '\0';
  return length;
}

size_t FormatPrintfInt(int value, char (&out)[kPrintfDecimalSize]) {
  char text[kPrintfDecimalSize];
  char* const end = text + sizeof text;
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
                : static_cast<uint64_t>(value);
  char* first = DigitsBackwards(magnitude, end);
  if (value < 0) *--first = '-';
  const size_t length = static_cast<size_t>(end - first);
  memcpy(out, first, length);
  out[length] = '\0';
  return length;
}

}  // namespace kova
