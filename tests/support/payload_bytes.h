// Nanoapp payloads for tests, built byte by byte: PayloadBytes writes
// little-endian fields at given offsets into a buffer of a fixed size (as a
// nanoapp's struct lays them out), and FloatBits gives a float's bit pattern,
// so that a test compares floats bit for bit (sign of zero, NaN payloads).
// Value types; any thread. A field written past the end throws
// std::out_of_range, which fails the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kova {
namespace testing {

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

class PayloadBytes {
 public:
  explicit PayloadBytes(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
  PayloadBytes& U64(size_t offset, uint64_t value) { return Put(offset, value, 8); }
  PayloadBytes& U32(size_t offset, uint32_t value) { return Put(offset, value, 4); }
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
  PayloadBytes& Put(size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
    return *this;
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace testing
}  // namespace kova
