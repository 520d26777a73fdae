// HostProtocolHost: every encoder read back field by field, the decoder's
// dispatch of every union type, and reading and rewriting the host client ID.
#include "chre/protocol/host_protocol_host.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/chre/protocol/malformed_messages.h"
#include "tests/chre/protocol/message_bytes.h"
#include "tests/support/log_capture.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::FragmentedLoadRequest;
using android::chre::getStringFromByteVector;
using android::chre::HostProtocolHost;
using android::chre::IChreMessageHandlers;
using kova::testing::Bytes;
using kova::testing::Finished;
using kova::testing::Member;
using kova::testing::SampleBuffer;
using kova::testing::TableView;

using Encoder = std::function<void(flatbuffers::FlatBufferBuilder&)>;

Bytes Encode(const Encoder& encode) {
  flatbuffers::FlatBufferBuilder builder(1024);
  encode(builder);
  return Finished(builder);
}

std::vector<int8_t> Text(const std::string& text) {
  std::vector<int8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

Bytes TextBytes(const std::string& text) {
  const std::vector<int8_t> bytes = Text(text);
  return Bytes(bytes.begin(), bytes.end());
}

// One encoder call and what its member table must hold: each vtable offset
// present with its little-endian bytes, every other field absent.
struct EncoderCase {
  const char* name;
  Encoder encode;
  fbs::ChreMessage type;
  std::vector<std::pair<uint16_t, uint64_t>> scalars;  // vt, value (as stored, widened)
  std::vector<std::pair<uint16_t, Bytes>> vectors;     // vt, elements
};

uint64_t ReadWidened(const TableView& table, uint16_t vt, size_t width) {
  switch (width) {
    case 1:
      return table.Get<uint8_t>(vt);
    case 2:
      return table.Get<uint16_t>(vt);
    case 4:
      return table.Get<uint32_t>(vt);
    default:
      return table.Get<uint64_t>(vt);
  }
}

// Widths of the scalars that the encoders write, by union type and vt.
size_t ScalarWidth(fbs::ChreMessage type, uint16_t vt) {
  switch (type) {
    case fbs::ChreMessage::LoadNanoappRequest:
      return vt == 6 ? 8 : vt == 22 ? 1 : 4;
    case fbs::ChreMessage::UnloadNanoappRequest:
      return vt == 6 ? 8 : vt == 8 ? 1 : 4;
    case fbs::ChreMessage::TimeSyncMessage:
      return 8;
    case fbs::ChreMessage::HostEndpointConnected:
      return vt == 4 ? 2 : 1;
    case fbs::ChreMessage::HostEndpointDisconnected:
      return 2;
    default:
      return 1;
  }
}

std::vector<EncoderCase> EncoderCases() {
  const std::vector<uint8_t> binary = {0x7F, 0x45, 0x4C, 0x46, 0x00, 0xFF};
  return {
      {"HubInfoRequest", HostProtocolHost::encodeHubInfoRequest, fbs::ChreMessage::HubInfoRequest,
       {}, {}},
      {"NanoappListRequest", HostProtocolHost::encodeNanoappListRequest,
       fbs::ChreMessage::NanoappListRequest, {}, {}},
      {"LoadNanoappRequestForBinary",
       [binary](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 11, 0x5A656E7472001059, 3, 0x20,
                                                             0x01080000, binary, 2, 4096, true);
       },
       fbs::ChreMessage::LoadNanoappRequest,
       {{4, 11}, {6, 0x5A656E7472001059}, {8, 3}, {10, 0x01080000}, {14, 2}, {16, 4096},
        {20, 0x20}, {22, 1}},
       {{12, Bytes(binary)}}},
      {"LoadNanoappRequestForBinary with defaults",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 0, 0, 0, 0, 0, {}, 0, 0, false);
       },
       fbs::ChreMessage::LoadNanoappRequest, {}, {{12, {}}}},
      {"LoadNanoappRequestForFile",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeLoadNanoappRequestForFile(b, 12, 0x5A656E7472001022, 4,
                                                           0x01080000, "ip_health.so");
       },
       fbs::ChreMessage::LoadNanoappRequest,
       {{4, 12}, {6, 0x5A656E7472001022}, {8, 4}, {10, 0x01080000}},
       {{12, {}}, {18, TextBytes("ip_health.so")}}},
      {"UnloadNanoappRequest",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeUnloadNanoappRequest(b, 13, 0x5A656E747200101B, true);
       },
       fbs::ChreMessage::UnloadNanoappRequest, {{4, 13}, {6, 0x5A656E747200101B}, {8, 1}}, {}},
      {"UnloadNanoappRequest with defaults",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeUnloadNanoappRequest(b, 0, 0, false);
       },
       fbs::ChreMessage::UnloadNanoappRequest, {}, {}},
      {"TimeSyncMessage",
       [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -5); },
       fbs::ChreMessage::TimeSyncMessage, {{4, static_cast<uint64_t>(int64_t{-5})}}, {}},
      {"TimeSyncMessage with zero offset",
       [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, 0); },
       fbs::ChreMessage::TimeSyncMessage, {}, {}},
      {"DebugDumpRequest", HostProtocolHost::encodeDebugDumpRequest,
       fbs::ChreMessage::DebugDumpRequest, {}, {}},
      {"SettingChangeNotification",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeSettingChangeNotification(b, fbs::Setting::MICROPHONE,
                                                           fbs::SettingState::ENABLED);
       },
       fbs::ChreMessage::SettingChangeMessage,
       {{4, static_cast<uint64_t>(fbs::Setting::MICROPHONE)},
        {6, static_cast<uint64_t>(fbs::SettingState::ENABLED)}},
       {}},
      {"SettingChangeNotification with defaults",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeSettingChangeNotification(b, fbs::Setting::LOCATION,
                                                           fbs::SettingState::DISABLED);
       },
       fbs::ChreMessage::SettingChangeMessage, {}, {}},
      {"SelfTestRequest", HostProtocolHost::encodeSelfTestRequest,
       fbs::ChreMessage::SelfTestRequest, {}, {}},
      {"HostEndpointConnected",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeHostEndpointConnected(b, 0x9010, 2, "com.kova.app", "drop");
       },
       fbs::ChreMessage::HostEndpointConnected, {{4, 0x9010}, {6, 2}},
       {{8, TextBytes("com.kova.app")}, {10, TextBytes("drop")}}},
      {"HostEndpointConnected with empty texts",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeHostEndpointConnected(b, 0, 0, "", "");
       },
       fbs::ChreMessage::HostEndpointConnected, {}, {{8, {0}}, {10, {0}}}},
      {"HostEndpointConnected with an embedded zero",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeHostEndpointConnected(b, 1, 1, std::string("a\0b", 3), "t");
       },
       fbs::ChreMessage::HostEndpointConnected, {{4, 1}, {6, 1}},
       {{8, {'a', 0, 'b', 0}}, {10, TextBytes("t")}}},
      {"HostEndpointDisconnected",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeHostEndpointDisconnected(b, 0x9022);
       },
       fbs::ChreMessage::HostEndpointDisconnected, {{4, 0x9022}}, {}},
      {"NanconfigurationUpdate enabled",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeNanconfigurationUpdate(b, true);
       },
       fbs::ChreMessage::NanConfigurationUpdate, {{4, 1}}, {}},
      {"NanconfigurationUpdate disabled",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeNanconfigurationUpdate(b, false);
       },
       fbs::ChreMessage::NanConfigurationUpdate, {}, {}},
      {"DebugConfiguration", HostProtocolHost::encodeDebugConfiguration,
       fbs::ChreMessage::DebugConfiguration, {}, {}},
      {"PulseRequest", HostProtocolHost::encodePulseRequest, fbs::ChreMessage::PulseRequest, {},
       {}},
  };
}

TEST(HostProtocolHostTest, EveryEncoderWritesExactlyItsFields) {
  for (const EncoderCase& c : EncoderCases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Encode(c.encode);
    ASSERT_TRUE(HostProtocolHost::verifyMessage(bytes.data(), bytes.size()));
    const TableView root = TableView::Root(bytes);
    EXPECT_EQ(root.Get<uint8_t>(kova::testing::kVtMessageType), static_cast<uint8_t>(c.type));
    EXPECT_EQ(root.Get<uint16_t>(kova::testing::kVtHostAddress), 0);

    const TableView member = Member(bytes);
    size_t expectedPresent = 0;
    for (const auto& [vt, value] : c.scalars) {
      SCOPED_TRACE(vt);
      ASSERT_TRUE(member.Has(vt));
      EXPECT_EQ(ReadWidened(member, vt, ScalarWidth(c.type, vt)), value);
      ++expectedPresent;
    }
    for (const auto& [vt, elements] : c.vectors) {
      SCOPED_TRACE(vt);
      ASSERT_TRUE(member.Has(vt));
      EXPECT_EQ(member.ByteVector(vt), elements);
      ++expectedPresent;
    }
    size_t present = 0;
    for (size_t slot = 0; slot < member.fieldSlots(); ++slot) {
      present += member.Has(static_cast<uint16_t>(4 + 2 * slot)) ? 1 : 0;
    }
    EXPECT_EQ(present, expectedPresent) << "a default was written";
  }
}

TEST(HostProtocolHostTest, LoadRequestForFileReadsBackWithDefaultsAndEmptyBinary) {
  const Bytes bytes = Encode([](flatbuffers::FlatBufferBuilder& b) {
    HostProtocolHost::encodeLoadNanoappRequestForFile(b, 1, 2, 3, 4, "app.so");
  });
  ASSERT_TRUE(HostProtocolHost::verifyMessage(bytes.data(), bytes.size()));
  const auto* request = fbs::GetMessageContainer(bytes.data())->message_as_LoadNanoappRequest();
  ASSERT_NE(request, nullptr);
  ASSERT_NE(request->nanoapp_binary(), nullptr);
  EXPECT_EQ(request->nanoapp_binary()->size(), 0u);
  EXPECT_EQ(request->fragment_id(), 0u);
  EXPECT_EQ(request->total_size(), 0u);
  EXPECT_EQ(request->nanoapp_flags(), 0u);
  EXPECT_FALSE(request->respond_before_start());
  fbs::LoadNanoappRequestT unpacked;
  request->UnPackTo(&unpacked);
  EXPECT_STREQ(getStringFromByteVector(unpacked.binary_file_name), "app.so");
}

TEST(HostProtocolHostTest, FragmentedLoadRequestIsTheBinaryRequestOfItsFields) {
  FragmentedLoadRequest request;
  request.fragmentId = 3;
  request.transactionId = 9;
  request.nanoappId = 0x5A656E7472001010;
  request.nanoappVersion = 0x00010002;
  request.nanoappFlags = 0x4;
  request.targetApiVersion = 0x01090000;
  request.totalSize = 300000;
  request.binary = {1, 2, 3, 4, 5};
  for (bool respondBeforeStart : {false, true}) {
    const Bytes fragmented = Encode([&](flatbuffers::FlatBufferBuilder& b) {
      HostProtocolHost::encodeFragmentedLoadNanoappRequest(b, request, respondBeforeStart);
    });
    const Bytes direct = Encode([&](flatbuffers::FlatBufferBuilder& b) {
      HostProtocolHost::encodeLoadNanoappRequestForBinary(
          b, 9, 0x5A656E7472001010, 0x00010002, 0x4, 0x01090000, {1, 2, 3, 4, 5}, 3, 300000,
          respondBeforeStart);
    });
    EXPECT_EQ(fragmented, direct);
  }
}

// Records which handler slot the decoder called, and with what.
class RecordingHandlers : public IChreMessageHandlers {
 public:
  void handleNanoappMessage(const fbs::NanoappMessageT& message) override {
    slots.push_back(1);
    nanoappMessage = message;
  }
  void handleHubInfoResponse(const fbs::HubInfoResponseT&) override { slots.push_back(2); }
  void handleNanoappListResponse(const fbs::NanoappListResponseT& response) override {
    slots.push_back(3);
    for (const auto& entry : response.nanoapps) listedIds.push_back(entry->nanoapp_id);
  }
  void handleLoadNanoappResponse(const fbs::LoadNanoappResponseT&) override { slots.push_back(4); }
  void handleUnloadNanoappResponse(const fbs::UnloadNanoappResponseT&) override {
    slots.push_back(5);
  }
  void handleDebugDumpData(const fbs::DebugDumpDataT&) override { slots.push_back(6); }
  void handleDebugDumpResponse(const fbs::DebugDumpResponseT&) override { slots.push_back(7); }
  void handleSelfTestResponse(const fbs::SelfTestResponseT&) override { slots.push_back(8); }
  bool handleOtherMessage(const fbs::MessageContainerT& container) override {
    slots.push_back(9);
    other = std::make_unique<fbs::MessageContainerT>(container);
    return otherResult;
  }
  void handleBtSocketMessage(const void* message, size_t length) override {
    slots.push_back(10);
    btMessage = message;
    btLength = length;
  }

  bool otherResult = false;
  std::vector<int> slots;
  fbs::NanoappMessageT nanoappMessage;
  std::vector<uint64_t> listedIds;
  std::unique_ptr<fbs::MessageContainerT> other;
  const void* btMessage = nullptr;
  size_t btLength = 0;
};

int ExpectedSlot(int type) {
  switch (type) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    case 7:
      return 4;
    case 9:
      return 5;
    case 13:
      return 6;
    case 14:
      return 7;
    case 21:
      return 8;
    case 34:
    case 35:
    case 49:
      return 10;
    default:
      return 9;
  }
}

TEST(HostProtocolHostTest, EveryUnionTypeReachesItsOneSlot) {
  std::vector<int> types;
  for (int type = 0; type <= 60; ++type) types.push_back(type);
  types.push_back(200);
  types.push_back(255);
  for (int type : types) {
    for (bool otherResult : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", catch-all returns " << otherResult);
      const Bytes bytes = kova::testing::MinimalContainer(static_cast<uint8_t>(type));
      RecordingHandlers handlers;
      handlers.otherResult = otherResult;
      const int slot = ExpectedSlot(type);
      EXPECT_EQ(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers),
                slot == 9 ? otherResult : true);
      EXPECT_EQ(handlers.slots, std::vector<int>{slot});
      if (slot == 9) {
        ASSERT_NE(handlers.other, nullptr);
        EXPECT_EQ(static_cast<int>(handlers.other->message.type), type);
        // Members this host knows are unpacked; unknown ones have no value.
        EXPECT_EQ(handlers.other->message.value != nullptr, type >= 1 && type <= 55);
        ASSERT_NE(handlers.other->host_address, nullptr);
      }
      if (slot == 10) {
        EXPECT_EQ(handlers.btMessage, bytes.data());
        EXPECT_EQ(handlers.btLength, bytes.size());
      }
    }
  }
}

TEST(HostProtocolHostTest, NanoappMessageArrivesWithEveryField) {
  const uint8_t payload[] = {0x10, 0x00, 0xFF};
  const Bytes bytes = Encode([&](flatbuffers::FlatBufferBuilder& b) {
    HostProtocolHost::encodeNanoappMessage(b, 0x5A656E7472001010, 7, 0x9010, payload,
                                           sizeof payload, 0x11, 0x22, true, true, 99);
  });
  RecordingHandlers handlers;
  ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  ASSERT_EQ(handlers.slots, std::vector<int>{1});
  const fbs::NanoappMessageT& m = handlers.nanoappMessage;
  EXPECT_EQ(m.nanoapp_id, 0x5A656E7472001010u);
  EXPECT_EQ(m.message_type, 7u);
  EXPECT_EQ(m.host_endpoint, 0x9010);
  EXPECT_EQ(m.message, std::vector<uint8_t>(payload, payload + sizeof payload));
  EXPECT_EQ(m.permissions, 0x11u);
  EXPECT_EQ(m.message_permissions, 0x22u);
  EXPECT_TRUE(m.woke_host);
  EXPECT_TRUE(m.is_reliable);
  EXPECT_EQ(m.message_sequence_number, 99u);
}

TEST(HostProtocolHostTest, NanoappListResponseIsHandledOnceWithEveryEntry) {
  const Bytes bytes = kova::testing::EncodedListResponse();
  RecordingHandlers handlers;
  EXPECT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  EXPECT_EQ(handlers.slots, std::vector<int>{3});
  EXPECT_EQ(handlers.listedIds, (std::vector<uint64_t>{0x5A656E7472001010, 0x5A656E7472001022}));
}

TEST(HostProtocolHostTest, CatchAllGetsTheUnpackedContainer) {
  const Bytes bytes = Encode(
      [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -42); });
  Bytes addressed = bytes;
  ASSERT_TRUE(HostProtocolHost::mutateHostClientId(addressed.data(), addressed.size(), 0x0305));
  RecordingHandlers handlers;
  handlers.otherResult = true;
  EXPECT_TRUE(HostProtocolHost::decodeMessageFromChre(addressed.data(), addressed.size(), handlers));
  ASSERT_NE(handlers.other, nullptr);
  ASSERT_NE(handlers.other->message.AsTimeSyncMessage(), nullptr);
  EXPECT_EQ(handlers.other->message.AsTimeSyncMessage()->offset, -42);
  ASSERT_NE(handlers.other->host_address, nullptr);
  EXPECT_EQ(handlers.other->host_address->client_id(), 0x0305);
}

TEST(HostProtocolHostTest, NestedUnionNamingAnAbsentTableArrivesAsNone) {
  // Such a union verifies; unpacked as it is, copying or packing it would
  // dereference the missing table.
  using Builder = flatbuffers::FlatBufferBuilder;
  struct Case {
    const char* name;
    fbs::ChreMessage type;
    kova::testing::MemberMaker member;
    std::function<int(const fbs::ChreMessageUnion&)> nestedType;
  };
  const auto hubWithoutDetails = [](Builder& b) {
    return fbs::CreateMessageHub(b, 1, fbs::MessageHubDetails::VendorHubInfo, 0);
  };
  const Case cases[] = {
      {"BtSocketOpen", fbs::ChreMessage::BtSocketOpen,
       [](Builder& b) {
         return fbs::CreateBtSocketOpen(b, 1, 0, 0, fbs::ChannelInfo::LeCocChannelInfo, 0).Union();
       },
       [](const fbs::ChreMessageUnion& m) {
         return static_cast<int>(m.AsBtSocketOpen()->channel_info.type);
       }},
      {"RegisterMessageHub", fbs::ChreMessage::RegisterMessageHub,
       [&](Builder& b) { return fbs::CreateRegisterMessageHub(b, hubWithoutDetails(b)).Union(); },
       [](const fbs::ChreMessageUnion& m) {
         return static_cast<int>(m.AsRegisterMessageHub()->hub->details.type);
       }},
      {"GetMessageHubsAndEndpointsResponse", fbs::ChreMessage::GetMessageHubsAndEndpointsResponse,
       [&](Builder& b) {
         const std::vector<flatbuffers::Offset<fbs::MessageHub>> hubs = {hubWithoutDetails(b)};
         return fbs::CreateGetMessageHubsAndEndpointsResponse(b, b.CreateVector(hubs)).Union();
       },
       [](const fbs::ChreMessageUnion& m) {
         return static_cast<int>(m.AsGetMessageHubsAndEndpointsResponse()->hubs[0]->details.type);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = kova::testing::BuildContainer(static_cast<uint8_t>(c.type), c.member);
    RecordingHandlers handlers;  // keeps a copy of the container
    handlers.otherResult = true;
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
    ASSERT_NE(handlers.other, nullptr);
    EXPECT_EQ(c.nestedType(handlers.other->message), 0);
    Builder repacked;
    repacked.Finish(fbs::MessageContainer::Pack(repacked, handlers.other.get()));
    EXPECT_TRUE(HostProtocolHost::verifyMessage(repacked.GetBufferPointer(), repacked.GetSize()));
  }
}

TEST(HostProtocolHostTest, DefaultHandlersDoNothingAndCatchAllDeclines) {
  IChreMessageHandlers defaults;
  const Bytes timeSync = Encode(
      [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, 1); });
  EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(timeSync.data(), timeSync.size(), defaults));
  for (int type : {1, 3, 5, 7, 9, 13, 14, 21, 34, 35, 49}) {
    SCOPED_TRACE(type);
    const Bytes bytes = kova::testing::MinimalContainer(static_cast<uint8_t>(type));
    EXPECT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), defaults));
  }
}

class RefusedMessageTest : public testing::TestWithParam<SampleBuffer> {};

TEST_P(RefusedMessageTest, NoHandlerRunsAndTheBufferStaysAsItWas) {
  kova::testing::LogCapture logs;
  const SampleBuffer& sample = GetParam();
  Bytes bytes = sample.bytes;

  RecordingHandlers handlers;
  handlers.otherResult = true;
  EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(bytes.data(), sample.size, handlers));
  EXPECT_TRUE(handlers.slots.empty());

  uint16_t hostClientId = 0x5555;
  fbs::ChreMessage type = fbs::ChreMessage::PulseRequest;
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(bytes.data(), sample.size,
                                                            &hostClientId, &type));
  EXPECT_EQ(hostClientId, 0x5555);
  EXPECT_EQ(type, fbs::ChreMessage::PulseRequest);

  EXPECT_FALSE(HostProtocolHost::mutateHostClientId(bytes.data(), sample.size, 7));
  EXPECT_EQ(bytes, sample.bytes);
  EXPECT_EQ(logs.Count(ANDROID_LOG_ERROR, kova::testing::kChreTag,
                       "Message verification failed - can't mutate host ID"),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Buffers, RefusedMessageTest,
                         testing::ValuesIn(kova::testing::MalformedMessages()),
                         kova::testing::CaseName);

TEST(HostProtocolHostTest, NullBufferIsRefusedEverywhere) {
  kova::testing::LogCapture logs;
  RecordingHandlers handlers;
  EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(nullptr, 64, handlers));
  EXPECT_TRUE(handlers.slots.empty());
  uint16_t hostClientId;
  fbs::ChreMessage type;
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(nullptr, 64, &hostClientId, &type));
  EXPECT_FALSE(HostProtocolHost::mutateHostClientId(nullptr, 64, 7));
}

TEST(HostProtocolHostTest, MutatedHostClientIdReadsBackAndNothingElseChanges) {
  std::vector<Bytes> buffers;
  for (const EncoderCase& c : EncoderCases()) buffers.push_back(Encode(c.encode));
  buffers.push_back(kova::testing::EncodedListResponse());
  buffers.push_back(kova::testing::MinimalContainer(200));
  buffers.push_back(kova::testing::HandAssembledContainer(6, 0x0102));
  for (const Bytes& original : buffers) {
    uint16_t before = 0;
    fbs::ChreMessage typeBefore = fbs::ChreMessage::NONE;
    ASSERT_TRUE(HostProtocolHost::extractHostClientIdAndType(original.data(), original.size(),
                                                             &before, &typeBefore));
    EXPECT_EQ(before, TableView::Root(original).Get<uint16_t>(kova::testing::kVtHostAddress));

    Bytes bytes = original;
    ASSERT_TRUE(HostProtocolHost::mutateHostClientId(bytes.data(), bytes.size(), 7));
    uint16_t after = 0;
    fbs::ChreMessage typeAfter = fbs::ChreMessage::NONE;
    ASSERT_TRUE(
        HostProtocolHost::extractHostClientIdAndType(bytes.data(), bytes.size(), &after, &typeAfter));
    EXPECT_EQ(after, 7);
    EXPECT_EQ(typeAfter, typeBefore);

    // Only the two bytes of the host address differ.
    const size_t address = TableView::Root(original).FieldPosition(kova::testing::kVtHostAddress);
    Bytes expected = original;
    kova::testing::WriteAt<uint16_t>(expected, address, 7);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(HostProtocolHostTest, HostAddressLaidOverTheContainerIsNotRewritten) {
  // Host address bytes at the union type (type 4 in its low byte) and at the
  // member's offset (8 in its low byte): both buffers verify, but writing 7
  // there would change the type or move the member.
  struct Case {
    uint8_t hostAddressField;
    uint16_t hostClientId;
  };
  for (const Case& c : {Case{4, 0x0004}, Case{8, 0x0008}}) {
    SCOPED_TRACE(int{c.hostAddressField});
    kova::testing::LogCapture logs;
    const Bytes original = kova::testing::HandAssembledContainer(c.hostAddressField, c.hostClientId);
    uint16_t hostClientId = 0;
    fbs::ChreMessage type = fbs::ChreMessage::NONE;
    ASSERT_TRUE(HostProtocolHost::extractHostClientIdAndType(original.data(), original.size(),
                                                             &hostClientId, &type));
    ASSERT_EQ(hostClientId, c.hostClientId);
    ASSERT_EQ(type, fbs::ChreMessage::NanoappListRequest);

    Bytes bytes = original;
    EXPECT_FALSE(HostProtocolHost::mutateHostClientId(bytes.data(), bytes.size(), 7));
    EXPECT_EQ(bytes, original);
    EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kova::testing::kChreTag,
                         "Host address overlaps other message data - can't mutate host ID"));
  }
}

TEST(HostProtocolHostTest, ExtractWithoutSomewhereToStoreReadsNothing) {
  // A buffer that faults on any read.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* unreadable = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  uint16_t hostClientId = 0;
  fbs::ChreMessage type = fbs::ChreMessage::NONE;
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(unreadable, page, nullptr, &type));
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(unreadable, page, &hostClientId, nullptr));
  munmap(unreadable, page);

  const Bytes bytes = kova::testing::EncodedNanoappMessage();
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(bytes.data(), bytes.size(), nullptr,
                                                            nullptr));
}

TEST(HostProtocolHostTest, StringFromByteVectorNeedsTheTerminatingZero) {
  struct Case {
    std::vector<int8_t> bytes;
    const char* text;  // null: no string
  };
  const Case cases[] = {
      {{}, nullptr},         {{'a'}, nullptr}, {{0, 'a'}, nullptr},
      {{0}, ""},             {{'a', 0}, "a"},  {Text("chre_app.so"), "chre_app.so"},
      {{'a', 0, 'b', 0}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
    const char* text = getStringFromByteVector(c.bytes);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      EXPECT_EQ(text, reinterpret_cast<const char*>(c.bytes.data()));
      EXPECT_STREQ(text, c.text);
    }
  }
}

}  // namespace
