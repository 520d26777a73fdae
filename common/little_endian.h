// Reading little-endian fields out of a byte buffer, as the nanoapps' payloads
// carry them, and writing them. Each Load function reads exactly its width
// from `bytes`, at any alignment: the unsigned value is assembled from its
// bytes in order (so the host's own byte order does not matter), and the
// signed and float forms take its bits with memcpy. No byte pointer is cast to
// a wider type or a struct. Each Store function writes its width the same
// way, and each Put function appends it to a vector.
//
// The library only reads; the writers serve the tools, the fakes, the fuzz
// targets, the tests and the benchmarks, which build payloads, so that every
// one of them writes what the library reads.
//
// Pure functions, safe from any thread (a Put or Store on a buffer that no
// other thread touches). Shared by the feature clients and the fuzz targets
// that check them, so both read a payload the same way.
//
// REQUIRES (for each Load and Store): `bytes` holds at least its width.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kova {
namespace little_endian {

inline uint16_t LoadU16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t LoadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint64_t LoadU64(const uint8_t* bytes) {
  return static_cast<uint64_t>(LoadU32(bytes)) | (static_cast<uint64_t>(LoadU32(bytes + 4)) << 32);
}

inline int32_t LoadI32(const uint8_t* bytes) {
  const uint32_t bits = LoadU32(bytes);
  int32_t value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

inline int64_t LoadI64(const uint8_t* bytes) {
  const uint64_t bits = LoadU64(bytes);
  int64_t value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// An IEEE 754 single, bit for bit (NaN payloads included).
inline float LoadF32(const uint8_t* bytes) {
  const uint32_t bits = LoadU32(bytes);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// The bits of an IEEE 754 single, and the single of those bits.
inline uint32_t F32Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline void StoreU16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreU32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreU64(uint8_t* bytes, uint64_t value) {
  StoreU32(bytes, static_cast<uint32_t>(value));
  StoreU32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

inline void StoreI32(uint8_t* bytes, int32_t value) {
  StoreU32(bytes, static_cast<uint32_t>(value));
}
inline void StoreI64(uint8_t* bytes, int64_t value) {
  StoreU64(bytes, static_cast<uint64_t>(value));
}
inline void StoreF32(uint8_t* bytes, float value) { StoreU32(bytes, F32Bits(value)); }

// Appends `value` to `out`, its width in bytes.
inline void PutU16(std::vector<uint8_t>* out, uint16_t value) {
  out->resize(out->size() + 2);
  StoreU16(out->data() + out->size() - 2, value);
}
inline void PutU32(std::vector<uint8_t>* out, uint32_t value) {
  out->resize(out->size() + 4);
  StoreU32(out->data() + out->size() - 4, value);
}
inline void PutU64(std::vector<uint8_t>* out, uint64_t value) {
  out->resize(out->size() + 8);
  StoreU64(out->data() + out->size() - 8, value);
}
inline void PutI32(std::vector<uint8_t>* out, int32_t value) {
  PutU32(out, static_cast<uint32_t>(value));
}
inline void PutI64(std::vector<uint8_t>* out, int64_t value) {
  PutU64(out, static_cast<uint64_t>(value));
}
inline void PutF32(std::vector<uint8_t>* out, float value) { PutU32(out, F32Bits(value)); }

}  // namespace little_endian
}  // namespace kova
