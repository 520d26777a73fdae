// Encoding and verification that both ends of the CHRE host protocol share.
//
// HostProtocolCommon groups static functions and keeps no state. Every encoder
// writes into a builder that the caller owns and leaves a finished buffer in it
// (GetBufferPointer(), GetSize()); the builder must be fresh or Clear()ed.
// Calls on distinct builders and buffers may run on any threads at once.
//
// Received buffers must be aligned to 8 bytes, as every FlatBuffers buffer
// (a std::vector<uint8_t> or any malloc'd buffer is).
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>

#include "chre/protocol/host_messages_generated.h"

namespace chre {

class HostProtocolCommon {
 public:
  HostProtocolCommon() = delete;

  // Wraps `message`, a table of union member `type`, into a MessageContainer
  // addressed to `hostClientId` and finishes the buffer (no file identifier,
  // no size prefix).
  static void finalize(flatbuffers::FlatBufferBuilder& builder, fbs::ChreMessage type,
                       flatbuffers::Offset<void> message, uint16_t hostClientId);

  // A NanoappMessage for host client 0. The payload is `length` bytes from
  // `data` and is written also when `length` is 0 (then `data` is not read).
  // Note the order: `permissions` comes before `messagePermissions` here.
  static void encodeNanoappMessage(flatbuffers::FlatBufferBuilder& builder, uint64_t nanoappId,
                                   uint32_t messageType, uint16_t hostEndpoint, const void* data,
                                   size_t length, uint32_t permissions, uint32_t messagePermissions,
                                   bool wokeHost, bool isReliable, uint32_t messageSequenceNumber);

  // A MessageDeliveryStatus for host client 0; `errorCode` is stored as a
  // signed byte.
  static void encodeMessageDeliveryStatus(flatbuffers::FlatBufferBuilder& builder,
                                          uint32_t messageSequenceNumber, uint8_t errorCode);

  // A byte vector holding `text` and its terminating zero byte.
  // REQUIRES: `text` is not null.
  static flatbuffers::Offset<flatbuffers::Vector<int8_t>> addStringAsByteVector(
      flatbuffers::FlatBufferBuilder& builder, const char* text);

  // True if `buffer` holds a well-formed MessageContainer: the FlatBuffers
  // verifier with its standard limits (depth 64, 1,000,000 tables, alignment
  // enforced) passes it, with every required field present. False for null.
  static bool verifyMessage(const void* buffer, size_t size);

 protected:
  // `data` as the source of a `length`-byte CreateVector, never null: the
  // builder of FlatBuffers 1.12 may copy even 0 bytes with memcpy, which must
  // not be given a null pointer. `data` may be null when `length` is 0.
  static const uint8_t* bytesOrEmpty(const void* data, size_t length);
};

}  // namespace chre
