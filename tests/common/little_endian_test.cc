// The little-endian reader and writer agree with each other and with fixed
// bytes: each width's values are written then read back at every offset of a
// word (so at unaligned ones too), the writer's bytes are compared with bytes
// written out by hand, and the reader reads those hand-written bytes, so that
// a writer and a reader that were both wrong the same way would still fail.
#include "common/little_endian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kova {
namespace little_endian {
namespace {

// Every offset from 0 to 7 within a buffer, filled around the field with a
// byte that no case writes next to it, to show that a Store writes exactly its
// width.
constexpr size_t kOffsets = 8;
constexpr uint8_t kFill = 0xA5;

template <class Value>
struct Case {
  Value value;
  std::vector<uint8_t> bytes;  // as the field lies in memory
};

template <class Value, class Store, class Load>
void CheckCases(const std::vector<Case<Value>>& cases, Store store, Load load) {
  for (const Case<Value>& c : cases) {
    for (size_t offset = 0; offset < kOffsets; ++offset) {
      std::vector<uint8_t> buffer(offset + c.bytes.size() + kOffsets, kFill);
      store(buffer.data() + offset, c.value);
      const std::vector<uint8_t> written(buffer.begin() + offset,
                                         buffer.begin() + offset + c.bytes.size());
      EXPECT_EQ(written, c.bytes) << "value " << +c.value << " at offset " << offset;
      for (size_t i = 0; i < buffer.size(); ++i) {
        if (i < offset || i >= offset + c.bytes.size()) {
          EXPECT_EQ(buffer[i], kFill) << i;
        }
      }
      EXPECT_EQ(load(buffer.data() + offset), c.value) << "at offset " << offset;

      // The hand-written bytes, copied to the same offset, read as the value.
      std::vector<uint8_t> hand(offset + c.bytes.size(), kFill);
      memcpy(hand.data() + offset, c.bytes.data(), c.bytes.size());
      EXPECT_EQ(load(hand.data() + offset), c.value) << "hand-written, offset " << offset;
    }
  }
}

TEST(LittleEndianTest, SixteenBits) {
  CheckCases<uint16_t>({{0, {0x00, 0x00}},
                        {1, {0x01, 0x00}},
                        {0x00FF, {0xFF, 0x00}},
                        {0x0100, {0x00, 0x01}},
                        {0x1234, {0x34, 0x12}},
                        {0x8000, {0x00, 0x80}},
                        {0xFFFF, {0xFF, 0xFF}}},
                       StoreU16, LoadU16);
}

TEST(LittleEndianTest, ThirtyTwoBitsUnsigned) {
  CheckCases<uint32_t>({{0, {0x00, 0x00, 0x00, 0x00}},
                        {1, {0x01, 0x00, 0x00, 0x00}},
                        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
                        {0x80000000u, {0x00, 0x00, 0x00, 0x80}},
                        {0xDEADBEEFu, {0xEF, 0xBE, 0xAD, 0xDE}},
                        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}}},
                       StoreU32, LoadU32);
}

TEST(LittleEndianTest, ThirtyTwoBitsSigned) {
  CheckCases<int32_t>({{0, {0x00, 0x00, 0x00, 0x00}},
                       {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
                       {1, {0x01, 0x00, 0x00, 0x00}},
                       {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
                       {std::numeric_limits<int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
                       {std::numeric_limits<int32_t>::min(), {0x00, 0x00, 0x00, 0x80}},
                       {-123456789, {0xEB, 0x32, 0xA4, 0xF8}}},
                      StoreI32, LoadI32);
}

TEST(LittleEndianTest, SixtyFourBitsUnsigned) {
  CheckCases<uint64_t>({{0, {0, 0, 0, 0, 0, 0, 0, 0}},
                        {1, {0x01, 0, 0, 0, 0, 0, 0, 0}},
                        {0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
                        {0x00000001FFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
                        {0x8000000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0x80}},
                        {0xFFFFFFFFFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
                       StoreU64, LoadU64);
}

TEST(LittleEndianTest, SixtyFourBitsSigned) {
  CheckCases<int64_t>(
      {{0, {0, 0, 0, 0, 0, 0, 0, 0}},
       {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       {std::numeric_limits<int64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
       {std::numeric_limits<int64_t>::min(), {0, 0, 0, 0, 0, 0, 0, 0x80}},
       {-4294967296ll, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}},
      StoreI64, LoadI64);
}

// Floats compare by their bits, so that -0.0 and NaN payloads count.
TEST(LittleEndianTest, FloatsBitForBit) {
  const float quiet_nan_with_payload = [] {
    const uint32_t bits = 0x7FC12345;
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
  }();
  const float signalling_negative_nan = [] {
    const uint32_t bits = 0xFF800001;
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
  }();
  const std::vector<Case<uint32_t>> cases = {
      {F32Bits(0.0f), {0x00, 0x00, 0x00, 0x00}},
      {F32Bits(-0.0f), {0x00, 0x00, 0x00, 0x80}},
      {F32Bits(1.0f), {0x00, 0x00, 0x80, 0x3F}},
      {F32Bits(-2.5f), {0x00, 0x00, 0x20, 0xC0}},
      {F32Bits(std::numeric_limits<float>::infinity()), {0x00, 0x00, 0x80, 0x7F}},
      {F32Bits(std::numeric_limits<float>::denorm_min()), {0x01, 0x00, 0x00, 0x00}},
      {F32Bits(quiet_nan_with_payload), {0x45, 0x23, 0xC1, 0x7F}},
      {F32Bits(signalling_negative_nan), {0x01, 0x00, 0x80, 0xFF}},
  };
  CheckCases<uint32_t>(
      cases,
      [](uint8_t* bytes, uint32_t bits) {
        float value;
        memcpy(&value, &bits, sizeof value);
        StoreF32(bytes, value);
      },
      [](const uint8_t* bytes) { return F32Bits(LoadF32(bytes)); });
  EXPECT_TRUE(std::signbit(LoadF32(std::vector<uint8_t>{0, 0, 0, 0x80}.data())));
}

// The Put forms append the Store forms' bytes, in order.
TEST(LittleEndianTest, PutAppendsInOrder) {
  std::vector<uint8_t> out = {0xEE};
  PutU16(&out, 0x0201);
  PutU32(&out, 0x06050403);
  PutI32(&out, -1);
  PutU64(&out, 0x0E0D0C0B0A090807ull);
  PutI64(&out, std::numeric_limits<int64_t>::min());
  PutF32(&out, -0.0f);
  const std::vector<uint8_t> expected = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                         0x0C, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(LoadU16(out.data() + 1), 0x0201);
  EXPECT_EQ(LoadU32(out.data() + 3), 0x06050403u);
  EXPECT_EQ(LoadI32(out.data() + 7), -1);
  EXPECT_EQ(LoadU64(out.data() + 11), 0x0E0D0C0B0A090807ull);
  EXPECT_EQ(LoadI64(out.data() + 19), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(F32Bits(LoadF32(out.data() + 27)), 0x80000000u);
}

}  // namespace
}  // namespace little_endian
}  // namespace kova
