// Helpers shared by the fuzz targets: seeds, checks, and the input format of
// the targets that drive a feature client's onNanoappMessage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "sim/text/format.h"

namespace kova {
namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The largest frame that reaches the host (the socket's packet size); inputs
// above it are not fuzzed.
constexpr size_t kMaxFrameSize = 32768;

// When KOVA_FUZZ_WRITE_SEEDS names a directory, writes each seed there as a
// file of its own (tools/fuzz.sh asks for this before each run).
inline void WriteSeedsIfAsked(const char* target, const std::vector<std::vector<uint8_t>>& seeds) {
  const char* dir = getenv("KOVA_FUZZ_WRITE_SEEDS");
  if (dir == nullptr) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/seed-" + target + "-" + std::to_string(i);
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) continue;
    fwrite(seeds[i].data(), 1, seeds[i].size(), file);
    fclose(file);
  }
}

// Sends the stdout and stderr streams to /dev/null unless KOVA_FUZZ_LOGS=1:
// outputHostLog copies every CHRE line there, which would flood a run.
// libFuzzer and the sanitizers report through descriptor 2 and streams of
// their own, and glibc's streams are ordinary variables, so only the copies
// (and the replay driver's lines) go away.
inline void QuietStreamsUnlessAsked() {
  const char* logs = getenv("KOVA_FUZZ_LOGS");
  if (logs != nullptr && logs[0] == '1') return;
  if (FILE* devNull = fopen("/dev/null", "w")) {
    stdout = devNull;
    stderr = devNull;
  }
}

// Says which property failed on descriptor 2 (which stays open when the
// targets send the stderr stream elsewhere), then traps, so that libFuzzer
// reports it as a crash with its stack.
[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  dprintf(2, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
  __builtin_trap();
}

#define KOVA_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::kova::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

// printf into a string.
using text::Format;

// Little-endian payload bytes, appended field by field.
class PayloadBytes {
 public:
  PayloadBytes& U8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  PayloadBytes& U32(uint32_t value) {
    little_endian::PutU32(&bytes_, value);
    return *this;
  }
  PayloadBytes& U64(uint64_t value) {
    little_endian::PutU64(&bytes_, value);
    return *this;
  }
  PayloadBytes& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
  PayloadBytes& I64(int64_t value) { return U64(static_cast<uint64_t>(value)); }
  PayloadBytes& F32(float value) { return U32(little_endian::F32Bits(value)); }
  // Pads with `fill` (or cuts) to `size` bytes.
  PayloadBytes& Resize(size_t size, uint8_t fill = 0) {
    bytes_.resize(size, fill);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline uint32_t FloatBits(float value) { return little_endian::F32Bits(value); }
// The same float, or NaN both (a NaN's payload bits are not promised).
inline bool SameFloat(float a, float b) {
  return FloatBits(a) == FloatBits(b) || (a != a && b != b);
}

// A message from a nanoapp as a fuzz input: a type, then the payload.
//   byte 0 below 0xF0: the type is that byte (every real type and many
//   others), the payload is the rest;
//   byte 0 of 0xF0 or more: the type is the next 4 bytes (little-endian, so
//   also types that print as negative), the payload is the rest.
// A target may take further fixed bytes off the front of the payload.
struct NanoappInput {
  static constexpr uint8_t kWideType = 0xF0;

  // False when the input is too short for its type.
  bool Parse(const uint8_t* data, size_t size) {
    if (size == 0) return false;
    size_t header = 1;
    if (data[0] < kWideType) {
      type = data[0];
    } else {
      if (size < 5) return false;
      type = little_endian::LoadU32(data + 1);
      header = 5;
    }
    payload.assign(data + header, data + size);
    return true;
  }

  // The input that Parse reads back as (type, payload).
  static Bytes Encode(uint32_t type, const Bytes& payload) {
    Bytes input;
    if (type < kWideType) {
      input.push_back(static_cast<uint8_t>(type));
    } else {
      input.push_back(kWideType);
      little_endian::PutU32(&input, type);
    }
    input.insert(input.end(), payload.begin(), payload.end());
    return input;
  }

  uint32_t type = 0;
  Bytes payload;
};

}  // namespace fuzz
}  // namespace kova
