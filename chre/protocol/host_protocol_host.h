// The host side of the CHRE host protocol: the encoders of the requests and
// notifications that a host sends, the decoder that hands a received message
// to an IChreMessageHandlers, and reading or rewriting the host client ID of a
// finished buffer.
//
// HostProtocolHost groups static functions and keeps no state; builders,
// buffers and handlers belong to the caller. Calls on distinct builders and
// buffers may run on any threads at once. Every encoder leaves a finished
// buffer for host client 0 in a fresh (or Clear()ed) builder. Received buffers
// must be aligned to 8 bytes, as every FlatBuffers buffer.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chre/protocol/chre_message_handlers.h"
#include "chre/protocol/fragmented_load_request.h"
#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_common.h"

namespace android {
namespace chre {

// The text of a byte vector that ends in a zero byte; null if the vector is
// empty or its last byte is not zero. Valid while the vector is unchanged.
const char* getStringFromByteVector(const std::vector<int8_t>& vector);

class HostProtocolHost : public ::chre::HostProtocolCommon {
 public:
  HostProtocolHost() = delete;

  static void encodeHubInfoRequest(flatbuffers::FlatBufferBuilder& builder);

  static void encodeNanoappListRequest(flatbuffers::FlatBufferBuilder& builder);

  // The binary (or one fragment of it) is copied into the request.
  static void encodeLoadNanoappRequestForBinary(flatbuffers::FlatBufferBuilder& builder,
                                                uint32_t transactionId, uint64_t nanoappId,
                                                uint32_t nanoappVersion, uint32_t nanoappFlags,
                                                uint32_t targetApiVersion,
                                                const std::vector<uint8_t>& binary,
                                                uint32_t fragmentId, uint32_t totalSize,
                                                bool respondBeforeStart);

  // Names the binary by file; the request's binary is present and empty.
  // REQUIRES: `fileName` is not null.
  static void encodeLoadNanoappRequestForFile(flatbuffers::FlatBufferBuilder& builder,
                                              uint32_t transactionId, uint64_t nanoappId,
                                              uint32_t nanoappVersion, uint32_t targetApiVersion,
                                              const char* fileName);

  static void encodeFragmentedLoadNanoappRequest(flatbuffers::FlatBufferBuilder& builder,
                                                 const FragmentedLoadRequest& request,
                                                 bool respondBeforeStart);

  static void encodeUnloadNanoappRequest(flatbuffers::FlatBufferBuilder& builder,
                                         uint32_t transactionId, uint64_t nanoappId,
                                         bool allowSystemUnload);

  static void encodeTimeSyncMessage(flatbuffers::FlatBufferBuilder& builder, int64_t offset);

  static void encodeDebugDumpRequest(flatbuffers::FlatBufferBuilder& builder);

  static void encodeSettingChangeNotification(flatbuffers::FlatBufferBuilder& builder,
                                              ::chre::fbs::Setting setting,
                                              ::chre::fbs::SettingState state);

  static void encodeSelfTestRequest(flatbuffers::FlatBufferBuilder& builder);

  // Each text is sent as its characters and one zero byte.
  static void encodeHostEndpointConnected(flatbuffers::FlatBufferBuilder& builder,
                                          uint16_t hostEndpointId, uint8_t type,
                                          const std::string& packageName,
                                          const std::string& attributionTag);

  static void encodeHostEndpointDisconnected(flatbuffers::FlatBufferBuilder& builder,
                                             uint16_t hostEndpointId);

  static void encodeNanconfigurationUpdate(flatbuffers::FlatBufferBuilder& builder, bool enabled);

  // The configuration's one flag stays at its default, so the table is empty.
  static void encodeDebugConfiguration(flatbuffers::FlatBufferBuilder& builder);

  static void encodePulseRequest(flatbuffers::FlatBufferBuilder& builder);

  // Verifies the buffer and hands its message to the one matching operation of
  // `handlers`. False if the buffer does not verify (no handler is called);
  // the catch-all's result for messages without an operation of their own;
  // true otherwise. A union nested in the member that names a table which the
  // buffer lacks arrives as none. Verification allocates nothing, and a
  // NanoappMessage or DebugDumpData is unpacked into an object that the calling
  // thread reuses (up to 32768 bytes of payload storage stay with the thread),
  // so a steady stream of them allocates nothing once warmed up. A handler may
  // call the decoder again on the same thread; the nested call unpacks into
  // objects of its own.
  static bool decodeMessageFromChre(const void* buffer, size_t length,
                                    IChreMessageHandlers& handlers);

  // Reads the host client ID and the union type of a verified buffer. False,
  // without reading the buffer, if either output pointer is null; false if the
  // buffer does not verify.
  static bool extractHostClientIdAndType(const void* buffer, size_t length, uint16_t* hostClientId,
                                         ::chre::fbs::ChreMessage* messageType);

  // Rewrites the host client ID of a verified buffer in place; only its two
  // bytes change. On a buffer that does not verify, or one whose host address
  // shares bytes with the rest of the container (so that the write would
  // change the union type, the member or the buffer's validity), logs an
  // error, leaves the buffer as it was and returns false. A host address laid
  // over the member's own data is not detected: read the member after the
  // rewrite, not before.
  static bool mutateHostClientId(void* buffer, size_t length, uint16_t hostClientId);
};

}  // namespace chre
}  // namespace android
