// Fuzzes what the host does with a buffer from the CHRE daemon's socket:
// verifyMessage, decodeMessageFromChre, extractHostClientIdAndType and
// mutateHostClientId, on an owned copy of the input.
//
// Every buffer that verifies is read in full: the decoder unpacks its member,
// and the handlers pack each unpacked object again (which reads every member
// of it) and check that the result verifies. Properties that must hold are
// checked with a trap, so libFuzzer reports them like a crash. The CHRE log
// lines are discarded; run with KOVA_FUZZ_LOGS=1 to see their stderr copies
// (and the replay driver's own lines).
#include <android/log.h>
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/message_bytes.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::HostProtocolHost;
using android::chre::IChreMessageHandlers;
using Bytes = std::vector<uint8_t>;
using kova::fuzz::Encoded;
using kova::fuzz::Finished;
using kova::fuzz::Packed;
using kova::fuzz::TextBytes;

// The largest frame that the socket carries.
constexpr size_t kMaxFrameSize = 32768;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Packs `member` as union member `type` into a container of its own and
// checks that the result verifies. A null offset (an unknown member) is only
// counted.
void checkRepacked(flatbuffers::FlatBufferBuilder& builder, fbs::ChreMessage type,
                   flatbuffers::Offset<void> member) {
  if (member.IsNull()) return;
  HostProtocolHost::finalize(builder, type, member, 0);
  check(HostProtocolHost::verifyMessage(builder.GetBufferPointer(), builder.GetSize()));
}

template <typename Object>
void repack(fbs::ChreMessage type, const Object& object) {
  flatbuffers::FlatBufferBuilder builder(1024);
  checkRepacked(builder, type, Object::TableType::Pack(builder, &object).Union());
}

// Reads everything that it is handed and counts the calls.
class ReadingHandlers : public IChreMessageHandlers {
 public:
  void handleNanoappMessage(const fbs::NanoappMessageT& message) override {
    ++calls;
    repack(fbs::ChreMessage::NanoappMessage, message);
  }
  void handleHubInfoResponse(const fbs::HubInfoResponseT& response) override {
    ++calls;
    repack(fbs::ChreMessage::HubInfoResponse, response);
  }
  void handleNanoappListResponse(const fbs::NanoappListResponseT& response) override {
    ++calls;
    for (const auto& entry : response.nanoapps) check(entry != nullptr);
    repack(fbs::ChreMessage::NanoappListResponse, response);
  }
  void handleLoadNanoappResponse(const fbs::LoadNanoappResponseT& response) override {
    ++calls;
    repack(fbs::ChreMessage::LoadNanoappResponse, response);
  }
  void handleUnloadNanoappResponse(const fbs::UnloadNanoappResponseT& response) override {
    ++calls;
    repack(fbs::ChreMessage::UnloadNanoappResponse, response);
  }
  void handleDebugDumpData(const fbs::DebugDumpDataT& data) override {
    ++calls;
    if (const char* text = android::chre::getStringFromByteVector(data.debug_str)) {
      check(strlen(text) < data.debug_str.size());
    }
    repack(fbs::ChreMessage::DebugDumpData, data);
  }
  void handleDebugDumpResponse(const fbs::DebugDumpResponseT& response) override {
    ++calls;
    repack(fbs::ChreMessage::DebugDumpResponse, response);
  }
  void handleSelfTestResponse(const fbs::SelfTestResponseT& response) override {
    ++calls;
    repack(fbs::ChreMessage::SelfTestResponse, response);
  }
  bool handleOtherMessage(const fbs::MessageContainerT& container) override {
    ++calls;
    check(container.host_address != nullptr);
    // A handler keeps a copy of what it needs.
    const std::unique_ptr<fbs::MessageContainerT> copy = kova::fuzz::CopyOf(container);
    flatbuffers::FlatBufferBuilder builder(1024);
    checkRepacked(builder, copy->message.type, copy->message.Pack(builder));
    return (container.host_address->client_id() & 1) != 0;
  }
  // The raw buffer: unpack it as a handler of these members would.
  void handleBtSocketMessage(const void* message, size_t length) override {
    ++calls;
    check(HostProtocolHost::verifyMessage(message, length));
    const std::unique_ptr<fbs::MessageContainerT> container(
        fbs::GetMessageContainer(message)->UnPack());
    flatbuffers::FlatBufferBuilder builder(1024);
    checkRepacked(builder, container->message.type, container->message.Pack(builder));
  }

  int calls = 0;
};

void noLog(const struct __android_logger_data*, const char*) {}

// --- Seeds: one buffer per encoder, and one per member that the host reads.

std::unique_ptr<fbs::EndpointIdT> endpointId(int64_t hub, int64_t id) {
  auto endpoint = std::make_unique<fbs::EndpointIdT>();
  endpoint->hub_id = hub;
  endpoint->id = id;
  return endpoint;
}

// Nanoapp messages, their delivery status, and the queries of the hub.
std::vector<Bytes> messageEncoderSeeds() {
  using Builder = flatbuffers::FlatBufferBuilder;
  const uint8_t payload[] = {0x01, 0x00, 0x10, 0x00, 0x7F, 0x80, 0xFF, 0x00};
  return {
      Encoded([&](Builder& b) {
        HostProtocolHost::encodeNanoappMessage(b, 0x5A656E7472001010, 6, 0x9010, payload,
                                               sizeof payload, 1, 2, true, true, 3);
      }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeNanoappMessage(b, 0x5A656E7472001022, 1, 0x9022, nullptr, 0, 0, 0,
                                               false, false, 0);
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeMessageDeliveryStatus(b, 9, 200); }),
      Encoded([](Builder& b) { HostProtocolHost::encodeHubInfoRequest(b); }),
      Encoded([](Builder& b) { HostProtocolHost::encodeNanoappListRequest(b); }),
  };
}

// Loading nanoapps (whole, from a file, in fragments) and unloading them.
std::vector<Bytes> loadEncoderSeeds() {
  using Builder = flatbuffers::FlatBufferBuilder;
  return {
      Encoded([](Builder& b) {
        HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 1, 0x5A656E7472001059, 2, 3, 4,
                                                            {0x7F, 'E', 'L', 'F'}, 1, 4, true);
      }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeLoadNanoappRequestForFile(b, 2, 0x5A656E7472001059, 2, 4,
                                                          "struct_health.so");
      }),
      Encoded([](Builder& b) {
        android::chre::FragmentedLoadRequest request;
        request.fragmentId = 2;
        request.totalSize = 8;
        request.binary = {1, 2, 3, 4};
        HostProtocolHost::encodeFragmentedLoadNanoappRequest(b, request, false);
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeUnloadNanoappRequest(b, 3, 4, true); }),
  };
}

// What the host tells the hub: time, settings, endpoints, configuration.
std::vector<Bytes> hostStateEncoderSeeds() {
  using Builder = flatbuffers::FlatBufferBuilder;
  return {
      Encoded([](Builder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -123456789); }),
      Encoded([](Builder& b) { HostProtocolHost::encodeDebugDumpRequest(b); }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeSettingChangeNotification(b, fbs::Setting::BLE_AVAILABLE,
                                                          fbs::SettingState::ENABLED);
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeSelfTestRequest(b); }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeHostEndpointConnected(b, 0x9011, 1, "com.kova", "motion");
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeHostEndpointDisconnected(b, 0x9011); }),
      Encoded([](Builder& b) { HostProtocolHost::encodeNanconfigurationUpdate(b, true); }),
      Encoded([](Builder& b) { HostProtocolHost::encodeDebugConfiguration(b); }),
      Encoded([](Builder& b) { HostProtocolHost::encodePulseRequest(b); }),
  };
}

std::vector<Bytes> encoderSeeds() {
  std::vector<Bytes> seeds = messageEncoderSeeds();
  for (Bytes& seed : loadEncoderSeeds()) seeds.push_back(std::move(seed));
  for (Bytes& seed : hostStateEncoderSeeds()) seeds.push_back(std::move(seed));
  return seeds;
}

// The nanoapp list, each entry with an RPC service.
void addNanoappListSeed(std::vector<Bytes>& seeds) {
  fbs::NanoappListResponseT list;
  for (uint64_t id : {0x5A656E7472001010ull, 0x5A656E7472001022ull, 0x5A656E747200101Bull}) {
    auto entry = std::make_unique<fbs::NanoappListEntryT>();
    entry->nanoapp_id = id;
    entry->version = 7;
    entry->enabled = true;
    auto service = std::make_unique<fbs::NanoappRpcServiceT>();
    service->service_id = id ^ 0xFF;
    service->version = 1;
    entry->rpc_services.push_back(std::move(service));
    list.nanoapps.push_back(std::move(entry));
  }
  seeds.push_back(Packed(fbs::ChreMessage::NanoappListResponse, list));
}

// The hub's description.
void addHubInfoSeed(std::vector<Bytes>& seeds) {
  fbs::HubInfoResponseT hub;
  hub.name = TextBytes("kova hub");
  hub.vendor = TextBytes("kova");
  hub.toolchain = TextBytes("clang");
  hub.peak_mips = 350.5f;
  hub.max_message_length = 4096;
  hub.platform_id = 0x5A656E7472000001;
  hub.supports_reliable_messages = true;
  seeds.push_back(Packed(fbs::ChreMessage::HubInfoResponse, hub));
}

// The answers to load, unload, debug dump and self test; and a log.
void addResponseSeeds(std::vector<Bytes>& seeds) {
  fbs::LoadNanoappResponseT load;
  load.transaction_id = 1;
  load.success = true;
  load.fragment_id = 2;
  seeds.push_back(Packed(fbs::ChreMessage::LoadNanoappResponse, load));
  fbs::UnloadNanoappResponseT unload;
  unload.transaction_id = 3;
  seeds.push_back(Packed(fbs::ChreMessage::UnloadNanoappResponse, unload));
  fbs::DebugDumpDataT dumpData;
  dumpData.debug_str = TextBytes("Nanoapps:\n  drop_detect\n");
  seeds.push_back(Packed(fbs::ChreMessage::DebugDumpData, dumpData));
  fbs::DebugDumpResponseT dumpResponse;
  dumpResponse.success = true;
  dumpResponse.data_count = 2;
  seeds.push_back(Packed(fbs::ChreMessage::DebugDumpResponse, dumpResponse));
  fbs::SelfTestResponseT selfTest;
  selfTest.success = true;
  seeds.push_back(Packed(fbs::ChreMessage::SelfTestResponse, selfTest));

  fbs::LogMessageV2T log;
  log.buffer = TextBytes("log line");
  log.num_logs_dropped = 1;
  seeds.push_back(Packed(fbs::ChreMessage::LogMessageV2, log, 5));
}

// Opening, answering, closing a Bluetooth socket; its capabilities.
void addBtSocketSeeds(std::vector<Bytes>& seeds) {
  fbs::BtSocketOpenT open;
  open.socket_id = 77;
  open.name = TextBytes("socket");
  fbs::LeCocChannelInfoT coc;
  coc.psm = 0x80;
  coc.local_mtu = 512;
  open.channel_info.Set(std::move(coc));
  seeds.push_back(Packed(fbs::ChreMessage::BtSocketOpen, open));
  fbs::BtSocketOpenResponseT openResponse;
  openResponse.socket_id = 77;
  openResponse.reason = TextBytes("ok");
  seeds.push_back(Packed(fbs::ChreMessage::BtSocketOpenResponse, openResponse));
  fbs::BtSocketCloseT close;
  close.socket_id = 77;
  close.reason = TextBytes("done");
  seeds.push_back(Packed(fbs::ChreMessage::BtSocketClose, close));
  fbs::BtSocketCapabilitiesResponseT capabilities;
  capabilities.le_coc_capabilities = std::make_unique<fbs::BtSocketLeCocCapabilitiesT>();
  capabilities.le_coc_capabilities->mtu = 512;
  capabilities.rfcomm_capabilities = std::make_unique<fbs::BtSocketRfcommCapabilitiesT>();
  capabilities.rfcomm_capabilities->max_frame_size = 1024;
  seeds.push_back(Packed(fbs::ChreMessage::BtSocketCapabilitiesResponse, capabilities));
}

// A message hub with its policy, and an endpoint with a service.
void addMessageHubSeeds(std::vector<Bytes>& seeds) {
  fbs::GetMessageHubsAndEndpointsResponseT hubs;
  auto messageHub = std::make_unique<fbs::MessageHubT>();
  messageHub->id = 0x1234;
  fbs::VendorHubInfoT vendor;
  vendor.name = TextBytes("vendor hub");
  vendor.version = 2;
  messageHub->details.Set(std::move(vendor));
  messageHub->policy = std::make_unique<fbs::MessageHubPolicyT>();
  messageHub->policy->is_trusted = true;
  hubs.hubs.push_back(std::move(messageHub));
  auto endpoint = std::make_unique<fbs::EndpointInfoT>();
  endpoint->id = endpointId(0x1234, 9);
  endpoint->name = TextBytes("endpoint");
  auto service = std::make_unique<fbs::ServiceT>();
  service->descriptor = TextBytes("android.hardware.kova");
  service->major_version = 1;
  endpoint->services.push_back(std::move(service));
  endpoint->capabilities = std::make_unique<fbs::EndpointCapabilitiesT>();
  endpoint->capabilities->max_message_size = 4096;
  hubs.endpoints.push_back(std::move(endpoint));
  seeds.push_back(Packed(fbs::ChreMessage::GetMessageHubsAndEndpointsResponse, hubs));
}

// A data flow sink with its first message, and an alert on a flow.
void addDataFlowSeeds(std::vector<Bytes>& seeds) {
  fbs::RegisterDataFlowSinkT sink;
  sink.flow = std::make_unique<fbs::DataFlowIdT>();
  sink.flow->id = 3;
  sink.source = endpointId(1, 2);
  sink.sink = endpointId(3, 4);
  sink.max_rate = 50;
  sink.initial_message = std::make_unique<fbs::EndpointSessionMessageT>();
  sink.initial_message->data = {1, 2, 3};
  seeds.push_back(Packed(fbs::ChreMessage::RegisterDataFlowSink, sink));

  fbs::DataFlowAlertT alert;
  alert.flow = std::make_unique<fbs::DataFlowIdT>();
  alert.sinks.push_back(endpointId(5, 6));
  alert.alert = 1;
  seeds.push_back(Packed(fbs::ChreMessage::DataFlowAlert, alert));
}

std::vector<Bytes> readMemberSeeds() {
  std::vector<Bytes> seeds;
  addNanoappListSeed(seeds);
  addHubInfoSeed(seeds);
  addResponseSeeds(seeds);
  addBtSocketSeeds(seeds);
  addMessageHubSeeds(seeds);
  addDataFlowSeeds(seeds);
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  __android_log_set_logger(noLog);
  // outputHostLog also copies each line to the stderr stream, and the refusals
  // of mutateHostClientId would flood the run. libFuzzer and the sanitizers
  // report through handles of their own, so only those copies go away (glibc's
  // stderr is an ordinary variable). KOVA_FUZZ_LOGS=1 keeps them.
  if (getenv("KOVA_FUZZ_LOGS") == nullptr) {
    if (FILE* devNull = fopen("/dev/null", "w")) stderr = devNull;
  }
  std::vector<Bytes> seeds = encoderSeeds();
  for (Bytes& seed : readMemberSeeds()) seeds.push_back(std::move(seed));
  kova::fuzz::WriteSeedsIfAsked("host_message", seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFrameSize) return 0;
  // An owned, heap-aligned copy: the mutation below writes into it.
  Bytes buffer(data, data + size);

  const bool verified = HostProtocolHost::verifyMessage(buffer.data(), size);
  ReadingHandlers handlers;
  const bool decoded = HostProtocolHost::decodeMessageFromChre(buffer.data(), size, handlers);
  check(handlers.calls == (verified ? 1 : 0));
  check(verified || !decoded);

  uint16_t hostClientId = 0;
  fbs::ChreMessage type = fbs::ChreMessage::NONE;
  check(HostProtocolHost::extractHostClientIdAndType(buffer.data(), size, &hostClientId, &type) ==
        verified);
  // On a buffer that does not verify, mutateHostClientId only logs and
  // returns; that path is left to the unit tests so that the run stays quiet.
  if (!verified) return 0;

  const uint16_t newHostClientId = static_cast<uint16_t>(hostClientId ^ 0xA5A5);
  if (!HostProtocolHost::mutateHostClientId(buffer.data(), size, newHostClientId)) {
    // Refused (the host address overlaps the container): nothing changed.
    check(memcmp(buffer.data(), data, size) == 0);
    return 0;
  }
  uint16_t mutatedHostClientId = 0;
  fbs::ChreMessage mutatedType = fbs::ChreMessage::NONE;
  check(HostProtocolHost::extractHostClientIdAndType(buffer.data(), size, &mutatedHostClientId,
                                                     &mutatedType));
  check(mutatedHostClientId == newHostClientId && mutatedType == type);
  // Only the two bytes of the host address changed.
  const size_t address = static_cast<size_t>(
      reinterpret_cast<const uint8_t*>(fbs::GetMessageContainer(buffer.data())->host_address()) -
      buffer.data());
  check(address + 2 <= size);
  for (size_t i = 0; i < size; ++i) {
    if (i != address && i != address + 1) check(buffer[i] == data[i]);
  }
  return 0;
}
