// FormatPrintfFixed and FormatPrintfInt against snprintf itself: edge values
// of the float format (zeros, subnormals, rounding ties, the 2^32 switch to
// snprintf, the largest values, infinities and NaNs), every float of a few
// dense ranges, and a large fixed-seed sample of all bit patterns.
#include "clients/printf_decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using kova::FormatPrintfFixed;
using kova::FormatPrintfInt;
using kova::kPrintfDecimalSize;

float FromBits(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

std::string Printf(float value) {
  char text[kPrintfDecimalSize];
  snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

// Returns "" when the two agree, else a description of the difference.
std::string Mismatch(float value) {
  char text[kPrintfDecimalSize];
  const size_t length = FormatPrintfFixed(value, text);
  const std::string expected = Printf(value);
  if (text == expected && length == expected.size()) return "";
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", bits);
  return std::string("bits ") + hex + ": got \"" + text + "\" (" + std::to_string(length) +
         "), printf \"" + expected + "\"";
}

TEST(PrintfDecimalTest, FixedMatchesPrintfOnEdgeValues) {
  const float table[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 100.0f, 1.0f / 3, -2.0f / 3,
      // Half a millionth and its neighbours, and ties at the sixth decimal
      // (2^-7 = 0.0078125, 2^-8 = 0.00390625, ...).
      5e-7f, 4.9999997e-7f, 5.0000004e-7f, -5e-7f, 0.0078125f, 0.00390625f, 0.001953125f,
      0.0009765625f, 1.0000005f, 2.5000005f, 0.9999995f, 999999.5f, 1e-6f, 1.5e-6f,
      // Subnormals and the smallest normals.
      FromBits(0x00000001), FromBits(0x007FFFFF), FromBits(0x00800000), FromBits(0x80000001),
      // Around the switch to snprintf at 2^32.
      4294967040.0f, 4294967296.0f, -4294967040.0f, 2147483648.0f, 16777217.0f,
      // Largest values, infinities, NaNs of both signs and with payloads.
      std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      FromBits(0x7F800001), FromBits(0xFFC00123)};
  for (const float value : table) EXPECT_EQ(Mismatch(value), "");
}

TEST(PrintfDecimalTest, FixedMatchesPrintfOnDenseRangesAndRandomBits) {
  size_t failures = 0;
  const auto check = [&](float value) {
    const std::string mismatch = Mismatch(value);
    if (!mismatch.empty() && ++failures <= 10) ADD_FAILURE() << mismatch;
  };
  // Every float around the values that barometric peaks have (magnitudes
  // near 1 hPa, durations near 100 ms) and near half a millionth.
  for (const float start : {1.0f, 100.0f, 5e-7f, 0.0078125f}) {
    uint32_t bits;
    memcpy(&bits, &start, sizeof bits);
    for (uint32_t i = 0; i < 100000; ++i) check(FromBits(bits - 50000 + i));
  }
  std::mt19937 random(20260101);
  for (int i = 0; i < 1000000; ++i) check(FromBits(static_cast<uint32_t>(random())));
  EXPECT_EQ(failures, 0u);
}

TEST(PrintfDecimalTest, IntMatchesPrintf) {
  const auto check = [](int value) {
    char text[kPrintfDecimalSize];
    const size_t length = FormatPrintfInt(value, text);
    char expected[kPrintfDecimalSize];
    snprintf(expected, sizeof expected, "%d", value);
    EXPECT_STREQ(text, expected);
    EXPECT_EQ(length, strlen(expected));
  };
  for (const int value : {0, 1, -1, 9, 10, 49, INT_MAX, INT_MIN, INT_MIN + 1}) check(value);
  std::mt19937 random(7);
  for (int i = 0; i < 10000; ++i) check(static_cast<int>(random()));
}

}  // namespace
