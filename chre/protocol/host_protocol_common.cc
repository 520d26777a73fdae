#include "chre/protocol/host_protocol_common.h"

#include <cstring>

#include "chre/protocol/field_alignment.h"

namespace chre {

const uint8_t* HostProtocolCommon::bytesOrEmpty(const void* data, size_t length) {
  static const uint8_t kNoBytes = 0;
  return length == 0 ? &kNoBytes : static_cast<const uint8_t*>(data);
}

void HostProtocolCommon::finalize(flatbuffers::FlatBufferBuilder& builder, fbs::ChreMessage type,
                                  flatbuffers::Offset<void> message, uint16_t hostClientId) {
  // A local is enough here: the address is a struct that is copied into the builder while the
  // container is created.
  const fbs::HostAddress hostAddress(hostClientId);
  // The message offset must come from this same builder, and nothing more may be added after
  // Finish until the builder is cleared.
  builder.Finish(fbs::CreateMessageContainer(builder, type, message, &hostAddress));
}

void HostProtocolCommon::encodeNanoappMessage(flatbuffers::FlatBufferBuilder& builder,
                                              uint64_t nanoappId, uint32_t messageType,
                                              uint16_t hostEndpoint, const void* data,
                                              size_t length, uint32_t permissions,
                                              uint32_t messagePermissions, bool wokeHost,
                                              bool isReliable, uint32_t messageSequenceNumber) {
  const auto payload = builder.CreateVector(bytesOrEmpty(data, length), length);
  const auto message = fbs::CreateNanoappMessage(builder, nanoappId, messageType, hostEndpoint,
                                                 payload, messagePermissions, permissions, wokeHost,
                                                 isReliable, messageSequenceNumber);
  finalize(builder, fbs::ChreMessage::NanoappMessage, message.Union(), 0);
}

void HostProtocolCommon::encodeMessageDeliveryStatus(flatbuffers::FlatBufferBuilder& builder,
                                                     uint32_t messageSequenceNumber,
                                                     uint8_t errorCode) {
  // The cast keeps the bit pattern: an errorCode of 200 is stored as -56, and a reader gets 200
  // back by casting to uint8_t.
  const auto status = fbs::CreateMessageDeliveryStatus(builder, messageSequenceNumber,
                                                       static_cast<int8_t>(errorCode));
  finalize(builder, fbs::ChreMessage::MessageDeliveryStatus, status.Union(), 0);
}

flatbuffers::Offset<flatbuffers::Vector<int8_t>> HostProtocolCommon::addStringAsByteVector(
    flatbuffers::FlatBufferBuilder& builder, const char* text) {
  // The added 1 takes in the terminating zero, so "abc" becomes a vector of 4 bytes that a reader
  // can use as a C string.
  return builder.CreateVector(reinterpret_cast<const int8_t*>(text), strlen(text) + 1);
}

bool HostProtocolCommon::verifyMessage(const void* buffer, size_t size) {
  if (buffer == nullptr) return false;
  // The verifier asserts on sizes it cannot address; refuse those here. Below
  // 12 bytes (a root offset, a table's vtable offset, a vtable's two sizes)
  // the verifier of FlatBuffers 2 refuses any buffer, that of 1.12 has no
  // such check: refuse them here for both.
  if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
  if (size < sizeof(flatbuffers::uoffset_t) + sizeof(flatbuffers::soffset_t) +
                 2 * sizeof(flatbuffers::voffset_t)) {
    return false;
  }
  // The positional form, which every release has, with the standard limits.
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  flatbuffers::Verifier verifier(bytes, size, /*max_depth=*/64, /*max_tables=*/1000000,
                                 /*check_alignment=*/true);
  if (!fbs::VerifyMessageContainerBuffer(verifier)) return false;
#if FLATBUFFERS_VERSION_MAJOR < 2
  // 1.12's verifier leaves the alignment of scalar and struct fields unchecked.
  return FieldAlignment::ofMessage(bytes);
#else
  return true;
#endif
}

}  // namespace chre
