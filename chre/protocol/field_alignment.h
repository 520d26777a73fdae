// FieldAlignment checks the alignment of the scalar and struct fields of a
// verified host message: a scalar aligned to its size, a struct to its
// largest member, counted from the start of the buffer. The verifier of
// FlatBuffers 2 checks these itself; that of 1.12 checks the alignment of
// offsets, vectors and vtables only, so HostProtocolCommon::verifyMessage
// adds this walk there and both releases accept the same buffers.
//
// It visits the tables that the verifier looks into: those present, those in
// vectors, and union members of a type that the schema knows. A class of
// static functions; safe from any thread.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>

namespace chre {

class FieldAlignment {
 public:
  FieldAlignment() = delete;

  // True if every such field of the MessageContainer in `buffer` is aligned.
  // REQUIRES: the FlatBuffers verifier (1.12's will do) has passed `buffer`
  // as a MessageContainer, but for the alignment of these fields: the walk
  // follows offsets and reads union types only.
  static bool ofMessage(const uint8_t* buffer);

 private:
  static bool ofTable(const uint8_t* buffer, const uint8_t* table,
                      const flatbuffers::TypeTable* type);
  static bool ofField(const uint8_t* buffer, const uint8_t* field,
                      const flatbuffers::TypeCode& code, const flatbuffers::TypeTable* referenced,
                      uint8_t unionType);
  static bool ofUnionMember(const uint8_t* buffer, const uint8_t* field,
                            const flatbuffers::TypeTable* unionType, uint8_t type);
  static size_t ofStruct(const flatbuffers::TypeTable* type);
};

}  // namespace chre
