// DecimalLine against snprintf itself: "%f" on edge values of the float
// format (signed zeros, subnormals, rounding ties, the largest values,
// infinities and NaNs of both signs) and the values the clients' tests use,
// every float of a few dense ranges and a fixed-seed sample of all bit
// patterns; "%d" on its limits; whole lines with text around the
// conversions, up to the longest line that a format can give. (A format that
// does not match its values, or whose longest line does not fit, does not
// compile.)
#include "clients/decimal_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using kova::DecimalLine;
using kova::DecimalLineText;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

float FromBits(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string PrintfFixed(float value) {
  char text[DecimalLineText::kCapacity];
  snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

constexpr char kFixed[] = "%f";
constexpr char kInt[] = "%d";

std::string Fixed(float value) { return DecimalLine<kFixed>(value).text(); }

TEST(DecimalLineTest, FixedMatchesPrintfOnEdgeValues) {
  const float table[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.0f / 3, -2.0f / 3,
      // Half a millionth and its neighbours, and ties at the sixth decimal
      // (2^-7 = 0.0078125, 2^-8 = 0.00390625, ...).
      5e-7f, 4.9999997e-7f, 5.0000004e-7f, -5e-7f, 0.0078125f, 0.00390625f, 0.001953125f,
      0.0009765625f, 1.0000005f, 2.5000005f, 0.9999995f, 999999.5f, 1e-6f, 1.5e-6f,
      // Subnormals, the smallest normals, tiny and huge values.
      FromBits(0x00000001), FromBits(0x007FFFFF), FromBits(0x00800000), FromBits(0x80000001),
      1e-30f, -1e-30f, 1e30f, 16777217.0f, 2147483648.0f, 4294967040.0f, 4294967296.0f,
      -4294967296.0f, kMax, -kMax,
      // Infinities, NaNs of both signs and with payloads.
      kInf, -kInf, kNan, -kNan, FromBits(0x7F800001), FromBits(0xFFC00123), FromBits(0xFF800001),
      // What the barometric peaks of the clients' tests carry.
      0.1f, 2.0f, 3.0f, 4.0f, 4.9f, 5.0f, 10.0f, 50.0f, 100.0f, 200.0f, 500.0f, 600.0f, 649.0f,
      650.0f, 1000.0f, -20.0f, 10.2f, 630.0f};
  for (const float value : table) {
    SCOPED_TRACE(::testing::Message() << "bits " << std::hex << Bits(value));
    EXPECT_EQ(Fixed(value), PrintfFixed(value));
  }
  // printf's own spelling of what is not a finite number.
  EXPECT_EQ(Fixed(kNan), "nan");
  EXPECT_EQ(Fixed(-kNan), "-nan");
  EXPECT_EQ(Fixed(kInf), "inf");
  EXPECT_EQ(Fixed(-kInf), "-inf");
  EXPECT_EQ(Fixed(-0.0f), "-0.000000");
}

TEST(DecimalLineTest, FixedMatchesPrintfOnDenseRangesAndRandomBits) {
  size_t failures = 0;
  const auto check = [&](float value) {
    if (Fixed(value) != PrintfFixed(value) && ++failures <= 10) {
      ADD_FAILURE() << "bits " << std::hex << Bits(value) << ": \"" << Fixed(value)
                    << "\", printf \"" << PrintfFixed(value) << "\"";
    }
  };
  // Every float around the values that barometric peaks have (magnitudes
  // near 1 hPa, durations near 100 ms) and near half a millionth.
  for (const float start : {1.0f, 100.0f, 5e-7f, 0.0078125f}) {
    for (uint32_t i = 0; i < 100000; ++i) check(FromBits(Bits(start) - 50000 + i));
  }
  std::mt19937 random(20260101);
  for (int i = 0; i < 1000000; ++i) check(FromBits(static_cast<uint32_t>(random())));
  EXPECT_EQ(failures, 0u);
}

TEST(DecimalLineTest, IntMatchesPrintf) {
  const auto check = [](int value) {
    char expected[DecimalLineText::kCapacity];
    snprintf(expected, sizeof expected, "%d", value);
    EXPECT_STREQ(DecimalLine<kInt>(value).text(), expected);
  };
  for (const int value : {0, 1, -1, 9, 10, 49, INT_MAX, INT_MIN, INT_MIN + 1}) check(value);
  std::mt19937 random(7);
  for (int i = 0; i < 10000; ++i) check(static_cast<int>(random()));
}

constexpr char kPeakFormat[] =
    "Barometric peak detected: magnitude = %f hPa (bucket: %d), duration = %f ms (bucket: %d).";
constexpr char kBare[] = "%f%d%f%d";
constexpr char kBracketed[] = "[%f] [%d] [%f] [%d] and text after";
// As long as a format may be: four "%f" of 47 characters at most, four "%d"
// of 11, eight '|' and 15 digits, 255 characters, fill the buffer.
constexpr char kFull[] = "%f|%d|%f|%d|%f|%d|%f|%d|012345678901234";
static_assert(kova::decimal_line::LongestLine(kFull) == DecimalLineText::kCapacity - 1);

// Values for each conversion of a format, in order.
struct Values {
  float first;
  int second;
  float third;
  int fourth;
};

template <const char* kFormat>
std::string PrintfLine(const Values& v) {
  char text[DecimalLineText::kCapacity];
  snprintf(text, sizeof text, kFormat, static_cast<double>(v.first), v.second,
           static_cast<double>(v.third), v.fourth);
  return text;
}

template <const char* kFormat>
void ExpectLinesMatchPrintf(const std::vector<Values>& table) {
  for (const Values& v : table) {
    SCOPED_TRACE(::testing::Message() << kFormat << " with " << v.first << ", " << v.second << ", "
                                      << v.third << ", " << v.fourth);
    EXPECT_EQ(DecimalLine<kFormat>(v.first, v.second, v.third, v.fourth).text(),
              PrintfLine<kFormat>(v));
  }
}

TEST(DecimalLineTest, LinesMatchPrintf) {
  const std::vector<Values> table = {
      {1.0f, 19, 100.0f, 9}, {-1.0f, 0, -20.0f, 0},
      {kNan, 0, 100.0f, 9},  {1.0f, 19, -kNan, 0},
      {kInf, 49, -kInf, 0},  {-0.0f, -1, 1e-30f, INT_MAX},
      {0.1f, 2, 4.9f, 49},   {-kMax, INT_MIN, kMax, INT_MIN},
  };
  ExpectLinesMatchPrintf<kPeakFormat>(table);
  ExpectLinesMatchPrintf<kBare>(table);
  ExpectLinesMatchPrintf<kBracketed>(table);
}

TEST(DecimalLineTest, TheLongestLineFillsTheBuffer) {
  const DecimalLine<kFull> line(-kMax, INT_MIN, -kMax, INT_MIN, -kMax, INT_MIN, -kMax, INT_MIN);
  char expected[DecimalLineText::kCapacity + 1];  // room to see a cut
  const double m = static_cast<double>(-kMax);
  snprintf(expected, sizeof expected, kFull, m, INT_MIN, m, INT_MIN, m, INT_MIN, m, INT_MIN);
  EXPECT_STREQ(line.text(), expected);
  EXPECT_EQ(strlen(line.text()), DecimalLineText::kCapacity - 1);
}

TEST(DecimalLineTest, AFormatWithoutConversionsIsItsText) {
  static constexpr char kPlain[] = "no conversion at all";
  EXPECT_STREQ(DecimalLine<kPlain>().text(), kPlain);
}

}  // namespace
