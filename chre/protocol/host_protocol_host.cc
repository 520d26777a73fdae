#include "chre/protocol/host_protocol_host.h"

#include <vector>

#include "chre/host_log.h"

namespace android {
namespace chre {

namespace fbs = ::chre::fbs;

namespace {

// Unpacks the container's member, a `Table`, and passes it to `handle`. The
// unpacked form lives on this frame only, so nothing outlives the call.
template <typename Table>
bool unpackAndHandle(const fbs::MessageContainer& container, IChreMessageHandlers& handlers,
                     void (IChreMessageHandlers::*handle)(const typename Table::NativeTableType&)) {
  typename Table::NativeTableType unpacked;
  static_cast<const Table*>(container.message())->UnPackTo(&unpacked);
  (handlers.*handle)(unpacked);
  return true;
}

template <typename Result, typename... Parameters>
constexpr size_t parameterCount(Result (*)(Parameters...)) {
  return sizeof...(Parameters);
}

// Fills `message` from `table`, reusing the storage of its payload vector.
// Every field is written. The payload is copied in one go: the generated
// UnPackTo copies it a byte at a time, which is most of the cost of a
// decode.
void unpackInto(const fbs::NanoappMessage& table, fbs::NanoappMessageT& message) {
  // The builder takes one parameter per field, after the builder itself.
  static_assert(parameterCount(&fbs::CreateNanoappMessageDirect) == 1 + 9,
                "NanoappMessage changed: copy every one of its fields here");
  message.nanoapp_id = table.nanoapp_id();
  message.message_type = table.message_type();
  message.host_endpoint = table.host_endpoint();
  if (const flatbuffers::Vector<uint8_t>* payload = table.message()) {
    message.message.assign(payload->data(), payload->data() + payload->size());
  } else {
    message.message.clear();
  }
  message.message_permissions = table.message_permissions();
  message.permissions = table.permissions();
  message.woke_host = table.woke_host();
  message.is_reliable = table.is_reliable();
  message.message_sequence_number = table.message_sequence_number();
}

// The generated UnPackTo writes every scalar field and fills a vector field
// by resize and copy, which keeps its storage, but leaves a vector field that
// the buffer lacks as it was; that one is emptied here.
void unpackInto(const fbs::DebugDumpData& table, fbs::DebugDumpDataT& data) {
  table.UnPackTo(&data);
  if (table.debug_str() == nullptr) data.debug_str.clear();
}

// Largest vector storage that a thread keeps between messages: every message
// that the socket client can receive fits, so that stream allocates nothing
// once warmed up; a larger message's storage is freed after its handler.
constexpr size_t kMaxRetainedBytes = 32768;

template <typename T>
void trimStorage(std::vector<T>& vector) {
  if (vector.capacity() * sizeof(T) > kMaxRetainedBytes) std::vector<T>().swap(vector);
}
void trimStorage(fbs::NanoappMessageT& message) { trimStorage(message.message); }
void trimStorage(fbs::DebugDumpDataT& data) { trimStorage(data.debug_str); }

// One unpacked `Native` per thread, reused from message to message so that
// its vector storage is not allocated again for each one. A handler may
// decode another buffer on the same thread: while the thread's object is in
// use, acquire() refuses it, and that nested decode unpacks into an object of
// its own.
template <typename Native>
class ReusedUnpacked {
 public:
  ReusedUnpacked() = default;
  ReusedUnpacked(const ReusedUnpacked&) = delete;
  ReusedUnpacked& operator=(const ReusedUnpacked&) = delete;

  // The calling thread's object, now in use until release(); null while it
  // is already in use further up the stack.
  static ReusedUnpacked* acquire() {
    thread_local ReusedUnpacked reused;
    if (reused.in_use_) return nullptr;
    reused.in_use_ = true;
    return &reused;
  }

  Native& object() { return object_; }

  // Ends the use; storage beyond kMaxRetainedBytes is freed.
  void release() {
    trimStorage(object_);
    in_use_ = false;
  }

 private:
  Native object_;
  bool in_use_ = false;
};

// Unpacks the container's member, a `Table`, with unpackInto and passes it to
// `handle`: into the thread's reused object when it is free, else into one on
// this frame.
template <typename Table>
bool unpackReusedAndHandle(
    const fbs::MessageContainer& container, IChreMessageHandlers& handlers,
    void (IChreMessageHandlers::*handle)(const typename Table::NativeTableType&)) {
  using Native = typename Table::NativeTableType;
  const Table& table = *static_cast<const Table*>(container.message());
  ReusedUnpacked<Native>* reused = ReusedUnpacked<Native>::acquire();
  if (reused == nullptr) {
    Native unpacked;
    unpackInto(table, unpacked);
    (handlers.*handle)(unpacked);
    return true;
  }
  // Handlers do not throw, but should one, the object must not stay in use.
  struct Release {
    ReusedUnpacked<Native>* reused;
    ~Release() { reused->release(); }
  } release{reused};
  unpackInto(table, reused->object());
  (handlers.*handle)(reused->object());
  return true;
}

// A union inside a member may name a table type while the table itself is
// absent: the verifier accepts that (only the container's member is
// required), but the generated copy and pack code of the unpacked form then
// dereferences the missing value. Such a union carries nothing, so it is made
// none. Every union nested in a ChreMessage member is listed here.
template <typename Union>
void clearIfValueMissing(Union& nested) {
  if (nested.value == nullptr) nested.Reset();
}

void clearNestedUnionsWithoutValue(fbs::ChreMessageUnion& message) {
  switch (message.type) {
    case fbs::ChreMessage::BtSocketOpen:
      if (fbs::BtSocketOpenT* open = message.AsBtSocketOpen()) {
        clearIfValueMissing(open->channel_info);
      }
      break;
    case fbs::ChreMessage::RegisterMessageHub:
      if (fbs::RegisterMessageHubT* request = message.AsRegisterMessageHub()) {
        if (request->hub != nullptr) clearIfValueMissing(request->hub->details);
      }
      break;
    case fbs::ChreMessage::GetMessageHubsAndEndpointsResponse:
      if (fbs::GetMessageHubsAndEndpointsResponseT* response =
              message.AsGetMessageHubsAndEndpointsResponse()) {
        for (const auto& hub : response->hubs) {
          if (hub != nullptr) clearIfValueMissing(hub->details);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

const char* getStringFromByteVector(const std::vector<int8_t>& vector) {
  if (vector.empty() || vector.back() != 0) return nullptr;
  return reinterpret_cast<const char*>(vector.data());
}

void HostProtocolHost::encodeHubInfoRequest(flatbuffers::FlatBufferBuilder& builder) {
  const auto request = fbs::CreateHubInfoRequest(builder);
  finalize(builder, fbs::ChreMessage::HubInfoRequest, request.Union(), 0);
}

void HostProtocolHost::encodeNanoappListRequest(flatbuffers::FlatBufferBuilder& builder) {
  const auto request = fbs::CreateNanoappListRequest(builder);
  finalize(builder, fbs::ChreMessage::NanoappListRequest, request.Union(), 0);
}

void HostProtocolHost::encodeLoadNanoappRequestForBinary(
    flatbuffers::FlatBufferBuilder& builder, uint32_t transactionId, uint64_t nanoappId,
    uint32_t nanoappVersion, uint32_t nanoappFlags, uint32_t targetApiVersion,
    const std::vector<uint8_t>& binary, uint32_t fragmentId, uint32_t totalSize,
    bool respondBeforeStart) {
  const auto binaryVector = builder.CreateVector(binary);
  const auto request = fbs::CreateLoadNanoappRequest(
      builder, transactionId, nanoappId, nanoappVersion, targetApiVersion, binaryVector, fragmentId,
      totalSize, /*binary_file_name=*/0, nanoappFlags, respondBeforeStart);
  finalize(builder, fbs::ChreMessage::LoadNanoappRequest, request.Union(), 0);
}

void HostProtocolHost::encodeLoadNanoappRequestForFile(flatbuffers::FlatBufferBuilder& builder,
                                                       uint32_t transactionId, uint64_t nanoappId,
                                                       uint32_t nanoappVersion,
                                                       uint32_t targetApiVersion,
                                                       const char* fileName) {
  const auto emptyBinary = builder.CreateVector(bytesOrEmpty(nullptr, 0), 0);
  const auto fileNameVector = addStringAsByteVector(builder, fileName);
  const auto request = fbs::CreateLoadNanoappRequest(
      builder, transactionId, nanoappId, nanoappVersion, targetApiVersion, emptyBinary,
      /*fragment_id=*/0, /*total_size=*/0, fileNameVector, /*nanoapp_flags=*/0,
      /*respond_before_start=*/false);
  finalize(builder, fbs::ChreMessage::LoadNanoappRequest, request.Union(), 0);
}

void HostProtocolHost::encodeFragmentedLoadNanoappRequest(flatbuffers::FlatBufferBuilder& builder,
                                                          const FragmentedLoadRequest& request,
                                                          bool respondBeforeStart) {
  encodeLoadNanoappRequestForBinary(builder, request.transactionId, request.nanoappId,
                                    request.nanoappVersion, request.nanoappFlags,
                                    request.targetApiVersion, request.binary, request.fragmentId,
                                    request.totalSize, respondBeforeStart);
}

void HostProtocolHost::encodeUnloadNanoappRequest(flatbuffers::FlatBufferBuilder& builder,
                                                  uint32_t transactionId, uint64_t nanoappId,
                                                  bool allowSystemUnload) {
  const auto request =
      fbs::CreateUnloadNanoappRequest(builder, transactionId, nanoappId, allowSystemUnload);
  finalize(builder, fbs::ChreMessage::UnloadNanoappRequest, request.Union(), 0);
}

void HostProtocolHost::encodeTimeSyncMessage(flatbuffers::FlatBufferBuilder& builder,
                                             int64_t offset) {
  const auto message = fbs::CreateTimeSyncMessage(builder, offset);
  finalize(builder, fbs::ChreMessage::TimeSyncMessage, message.Union(), 0);
}

void HostProtocolHost::encodeDebugDumpRequest(flatbuffers::FlatBufferBuilder& builder) {
  const auto request = fbs::CreateDebugDumpRequest(builder);
  finalize(builder, fbs::ChreMessage::DebugDumpRequest, request.Union(), 0);
}

void HostProtocolHost::encodeSettingChangeNotification(flatbuffers::FlatBufferBuilder& builder,
                                                       fbs::Setting setting,
                                                       fbs::SettingState state) {
  const auto message = fbs::CreateSettingChangeMessage(builder, setting, state);
  finalize(builder, fbs::ChreMessage::SettingChangeMessage, message.Union(), 0);
}

void HostProtocolHost::encodeSelfTestRequest(flatbuffers::FlatBufferBuilder& builder) {
  const auto request = fbs::CreateSelfTestRequest(builder);
  finalize(builder, fbs::ChreMessage::SelfTestRequest, request.Union(), 0);
}

void HostProtocolHost::encodeHostEndpointConnected(flatbuffers::FlatBufferBuilder& builder,
                                                   uint16_t hostEndpointId, uint8_t type,
                                                   const std::string& packageName,
                                                   const std::string& attributionTag) {
  // c_str() has the terminating zero at [size()], so every character, an
  // embedded zero included, is sent, then one zero byte.
  const auto package = builder.CreateVector(reinterpret_cast<const int8_t*>(packageName.c_str()),
                                            packageName.size() + 1);
  const auto tag = builder.CreateVector(reinterpret_cast<const int8_t*>(attributionTag.c_str()),
                                        attributionTag.size() + 1);
  const auto message =
      fbs::CreateHostEndpointConnected(builder, hostEndpointId, type, package, tag);
  finalize(builder, fbs::ChreMessage::HostEndpointConnected, message.Union(), 0);
}

void HostProtocolHost::encodeHostEndpointDisconnected(flatbuffers::FlatBufferBuilder& builder,
                                                      uint16_t hostEndpointId) {
  const auto message = fbs::CreateHostEndpointDisconnected(builder, hostEndpointId);
  finalize(builder, fbs::ChreMessage::HostEndpointDisconnected, message.Union(), 0);
}

void HostProtocolHost::encodeNanconfigurationUpdate(flatbuffers::FlatBufferBuilder& builder,
                                                    bool enabled) {
  const auto message = fbs::CreateNanConfigurationUpdate(builder, enabled);
  finalize(builder, fbs::ChreMessage::NanConfigurationUpdate, message.Union(), 0);
}

void HostProtocolHost::encodeDebugConfiguration(flatbuffers::FlatBufferBuilder& builder) {
  const auto message = fbs::CreateDebugConfiguration(builder);
  finalize(builder, fbs::ChreMessage::DebugConfiguration, message.Union(), 0);
}

void HostProtocolHost::encodePulseRequest(flatbuffers::FlatBufferBuilder& builder) {
  const auto request = fbs::CreatePulseRequest(builder);
  finalize(builder, fbs::ChreMessage::PulseRequest, request.Union(), 0);
}

bool HostProtocolHost::decodeMessageFromChre(const void* buffer, size_t length,
                                             IChreMessageHandlers& handlers) {
  if (!verifyMessage(buffer, length)) return false;
  // Verified: the member is present and of the type that the union names.
  const fbs::MessageContainer& container = *fbs::GetMessageContainer(buffer);
  switch (container.message_type()) {
    case fbs::ChreMessage::NanoappMessage:
      return unpackReusedAndHandle<fbs::NanoappMessage>(
          container, handlers, &IChreMessageHandlers::handleNanoappMessage);
    case fbs::ChreMessage::HubInfoResponse:
      return unpackAndHandle<fbs::HubInfoResponse>(container, handlers,
                                                   &IChreMessageHandlers::handleHubInfoResponse);
    case fbs::ChreMessage::NanoappListResponse:
      return unpackAndHandle<fbs::NanoappListResponse>(
          container, handlers, &IChreMessageHandlers::handleNanoappListResponse);
    case fbs::ChreMessage::LoadNanoappResponse:
      return unpackAndHandle<fbs::LoadNanoappResponse>(
          container, handlers, &IChreMessageHandlers::handleLoadNanoappResponse);
    case fbs::ChreMessage::UnloadNanoappResponse:
      return unpackAndHandle<fbs::UnloadNanoappResponse>(
          container, handlers, &IChreMessageHandlers::handleUnloadNanoappResponse);
    case fbs::ChreMessage::DebugDumpData:
      return unpackReusedAndHandle<fbs::DebugDumpData>(container, handlers,
                                                       &IChreMessageHandlers::handleDebugDumpData);
    case fbs::ChreMessage::DebugDumpResponse:
      return unpackAndHandle<fbs::DebugDumpResponse>(
          container, handlers, &IChreMessageHandlers::handleDebugDumpResponse);
    case fbs::ChreMessage::SelfTestResponse:
      return unpackAndHandle<fbs::SelfTestResponse>(container, handlers,
                                                    &IChreMessageHandlers::handleSelfTestResponse);
    case fbs::ChreMessage::BtSocketOpenResponse:
    case fbs::ChreMessage::BtSocketClose:
    case fbs::ChreMessage::BtSocketCapabilitiesResponse:
      handlers.handleBtSocketMessage(buffer, length);
      return true;
    default: {
      fbs::MessageContainerT unpacked;
      container.UnPackTo(&unpacked);
      clearNestedUnionsWithoutValue(unpacked.message);
      return handlers.handleOtherMessage(unpacked);
    }
  }
}

bool HostProtocolHost::extractHostClientIdAndType(const void* buffer, size_t length,
                                                  uint16_t* hostClientId,
                                                  fbs::ChreMessage* messageType) {
  if (hostClientId == nullptr || messageType == nullptr) return false;
  if (!verifyMessage(buffer, length)) return false;
  const fbs::MessageContainer& container = *fbs::GetMessageContainer(buffer);
  *hostClientId = container.host_address()->client_id();
  *messageType = container.message_type();
  return true;
}

bool HostProtocolHost::mutateHostClientId(void* buffer, size_t length, uint16_t hostClientId) {
  if (!verifyMessage(buffer, length)) {
    LOGE("Message verification failed - can't mutate host ID");
    return false;
  }
  fbs::MessageContainer* container = fbs::GetMutableMessageContainer(buffer);
  fbs::HostAddress* address = container->mutable_host_address();
  const fbs::ChreMessage type = container->message_type();
  const void* member = container->message();
  const uint16_t previous = address->client_id();
  address->mutate_client_id(hostClientId);
  // A crafted buffer can lay the host address over other parts of the
  // container (its vtable, the union type, the member's offset), so that the
  // write changed more than the ID. Then put the two bytes back.
  if (!verifyMessage(buffer, length) || container->message_type() != type ||
      container->message() != member || container->host_address() != address ||
      address->client_id() != hostClientId) {
    address->mutate_client_id(previous);
    LOGE("Host address overlaps other message data - can't mutate host ID");
    return false;
  }
  return true;
}

}  // namespace chre
}  // namespace android
