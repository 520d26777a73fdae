// Nanoapp payloads for tests, built byte by byte: PayloadBytes writes
// little-endian fields at given offsets into a buffer of a fixed size (as a
// nanoapp's struct lays them out), and FloatBits gives a float's bit pattern,
// so that a test compares floats bit for bit (sign of zero, NaN payloads).
// Value types; any thread. A field written past the end throws
// std::out_of_range, which fails the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/little_endian.h"

namespace kova {
namespace test {

inline uint32_t FloatBits(float value) { return little_endian::F32Bits(value); }

class PayloadBytes {
 public:
  explicit PayloadBytes(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
  PayloadBytes& U64(size_t offset, uint64_t value) {
    little_endian::StoreU64(At(offset, 8), value);
    return *this;
  }
  PayloadBytes& U32(size_t offset, uint32_t value) {
    little_endian::StoreU32(At(offset, 4), value);
    return *this;
  }
  PayloadBytes& I32(size_t offset, int32_t value) {
    return U32(offset, static_cast<uint32_t>(value));
  }
  PayloadBytes& F32(size_t offset, float value) { return U32(offset, FloatBits(value)); }
  // Pads with `fill` (or cuts) to `size` bytes.
  PayloadBytes& Resize(size_t size, uint8_t fill) {
    bytes_.resize(size, fill);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  // The field of `width` bytes at `offset`; throws past the end.
  uint8_t* At(size_t offset, size_t width) {
    bytes_.at(offset + width - 1);
    return &bytes_.at(offset);
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace test
}  // namespace kova
