// Builders for the seeds of the fuzz targets that take host messages: a
// finished FlatBuffers buffer as bytes, one encoder's output, one message of
// the object API framed as the host frames it, and a NUL-ended string as the
// schema's byte vectors carry it. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "chre/protocol/host_protocol_host.h"

namespace kova {
namespace fuzz {

inline std::vector<uint8_t> Finished(const flatbuffers::FlatBufferBuilder& builder) {
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

template <typename Encode>
std::vector<uint8_t> Encoded(Encode encode) {
  flatbuffers::FlatBufferBuilder builder(1024);
  encode(builder);
  return Finished(builder);
}

template <typename Object>
std::vector<uint8_t> Packed(::chre::fbs::ChreMessage type, const Object& object,
                            uint16_t hostClientId = 0) {
  flatbuffers::FlatBufferBuilder builder(1024);
  android::chre::HostProtocolHost::finalize(
      builder, type, Object::TableType::Pack(builder, &object).Union(), hostClientId);
  return Finished(builder);
}

inline std::vector<int8_t> TextBytes(const char* value) {
  return std::vector<int8_t>(value, value + strlen(value) + 1);
}

}  // namespace fuzz
}  // namespace kova
