// Reading little-endian fields out of a byte buffer, as the nanoapps' payloads
// carry them. Each function reads exactly its width from `bytes`, at any
// alignment: the unsigned value is assembled from its bytes in order (so the
// host's own byte order does not matter), and the signed and float forms take
// its bits with memcpy. No byte pointer is cast to a wider type or a struct.
//
// Pure functions, safe from any thread. Shared by the feature clients and the
// fuzz targets that check them, so both read a payload the same way.
//
// REQUIRES (for each): `bytes` holds at least the width that it reads.
#pragma once

#include <cstdint>
#include <cstring>

namespace kova {
namespace little_endian {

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

}  // namespace little_endian
}  // namespace kova
