// HostProtocolHost's encoders, each read back field by field through the
// vtables: present exactly where the value is not the default.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "fuzz/message_bytes.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::FragmentedLoadRequest;
using android::chre::HostProtocolHost;
using kova::fuzz::Bytes;
using kova::fuzz::Encoded;
using kova::fuzz::Member;
using kova::fuzz::TableView;
using kova::fuzz::TextBytes;

using Encoder = std::function<void(flatbuffers::FlatBufferBuilder&)>;

// The elements of a byte-vector field that carries `text`.
Bytes TextField(const std::string& text) {
  // TextBytes gives signed bytes that end in the terminating zero. The range constructor converts
  // them one by one to the unsigned type that ByteVector comparisons use, so a byte stored as -1
  // becomes 0xFF and "drop" gives five elements.
  const std::vector<int8_t> bytes = TextBytes(text);
  return Bytes(bytes.begin(), bytes.end());
}

// One encoder call and what its member table must hold: each vtable offset
// present with its little-endian bytes, every other field absent.
struct EncoderCase {
  // Shown by SCOPED_TRACE when a check fails, so it has to tell apart two cases of the same
  // encoder.
  const char* name;
  Encoder encode;
  fbs::ChreMessage type;
  // A field that is set to its default must not be listed here, because the test also counts the
  // fields that are present.
  std::vector<std::pair<uint16_t, uint64_t>> scalars;  // vt, value (as stored, widened)
  std::vector<std::pair<uint16_t, Bytes>> vectors;     // vt, elements
};

// Reads exactly as many bytes as the field has and zero-extends them. Reading wider would take in
// neighbouring bytes, and reading narrower would hide a wrong high byte.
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
      // vt 6 is the 64-bit nanoapp ID and vt 22 the respond-before-start flag in one byte; the
      // other scalars of this table take four bytes.
      return vt == 6 ? 8 : vt == 22 ? 1 : 4;
    case fbs::ChreMessage::UnloadNanoappRequest:
      return vt == 6 ? 8 : vt == 8 ? 1 : 4;
    case fbs::ChreMessage::TimeSyncMessage:
      // The offset is signed but is read as unsigned, so -5 comes back as 0xFFFFFFFFFFFFFFFB, the
      // same value that the case gets from its cast.
      return 8;
    case fbs::ChreMessage::HostEndpointConnected:
      return vt == 4 ? 2 : 1;
    case fbs::ChreMessage::HostEndpointDisconnected:
      return 2;
    default:
      // Setting changes and the NAN configuration update come here with one-byte enums and bools.
      // A new encoder with wider scalars needs its own case above, or only the low byte would be
      // compared.
      return 1;
  }
}

// Encoders that take nothing but the builder are listed directly, and the others are wrapped in a
// lambda that fixes their arguments. Empty lists mean that the member table must hold no field at
// all.
std::vector<EncoderCase> EncoderCases() {
  // The zero and the 0xFF show that the binary is copied by length and without sign trouble, not
  // handled as text.
  const std::vector<uint8_t> binary = {0x7F, 0x45, 0x4C, 0x46, 0x00, 0xFF};
  return {
      {"HubInfoRequest",
       HostProtocolHost::encodeHubInfoRequest,
       fbs::ChreMessage::HubInfoRequest,
       {},
       {}},
      {"NanoappListRequest",
       HostProtocolHost::encodeNanoappListRequest,
       fbs::ChreMessage::NanoappListRequest,
       {},
       {}},
      {"LoadNanoappRequestForBinary",
       [binary](flatbuffers::FlatBufferBuilder& b) {
         // The argument order is not the field order: the flags 0x20 come before the API version
         // here but are stored at vt 20, while the version goes to vt 10. The binary is captured
         // by value because the lambda outlives this function's local.
         HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 11, 0x5A656E7472001059, 3, 0x20,
                                                             0x01080000, binary, 2, 4096, true);
       },
       fbs::ChreMessage::LoadNanoappRequest,
       {{4, 11},
        {6, 0x5A656E7472001059},
        {8, 3},
        {10, 0x01080000},
        {14, 2},
        {16, 4096},
        {20, 0x20},
        {22, 1}},
       {{12, Bytes(binary)}}},
      {"LoadNanoappRequestForBinary with defaults",
       [](flatbuffers::FlatBufferBuilder& b) {
         // Every scalar equals its default and is left out, but the binary is still written as a
         // vector of length zero. Presence of a vector does not depend on its content.
         HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 0, 0, 0, 0, 0, {}, 0, 0, false);
       },
       fbs::ChreMessage::LoadNanoappRequest,
       {},
       {{12, {}}}},
      {"LoadNanoappRequestForFile",
       [](flatbuffers::FlatBufferBuilder& b) {
         // The file name goes to vt 18 with its terminating zero. The binary at vt 12 is present
         // and empty, and the fragment, size, flag and respond fields must be absent.
         HostProtocolHost::encodeLoadNanoappRequestForFile(b, 12, 0x5A656E7472001022, 4, 0x01080000,
                                                           "ip_health.so");
       },
       fbs::ChreMessage::LoadNanoappRequest,
       {{4, 12}, {6, 0x5A656E7472001022}, {8, 4}, {10, 0x01080000}},
       {{12, {}}, {18, TextField("ip_health.so")}}},
      {"UnloadNanoappRequest",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeUnloadNanoappRequest(b, 13, 0x5A656E747200101B, true);
       },
       fbs::ChreMessage::UnloadNanoappRequest,
       {{4, 13}, {6, 0x5A656E747200101B}, {8, 1}},
       {}},
      {"UnloadNanoappRequest with defaults",
       [](flatbuffers::FlatBufferBuilder& b) {
         // With zeros and false nothing is stored, so the member table exists but has no present
         // field.
         HostProtocolHost::encodeUnloadNanoappRequest(b, 0, 0, false);
       },
       fbs::ChreMessage::UnloadNanoappRequest,
       {},
       {}},
      {"TimeSyncMessage",
       [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -5); },
       fbs::ChreMessage::TimeSyncMessage,
       {{4, static_cast<uint64_t>(int64_t{-5})}},
       {}},
      {"TimeSyncMessage with zero offset",
       [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, 0); },
       fbs::ChreMessage::TimeSyncMessage,
       {},
       {}},
      {"DebugDumpRequest",
       HostProtocolHost::encodeDebugDumpRequest,
       fbs::ChreMessage::DebugDumpRequest,
       {},
       {}},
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
         // LOCATION and DISABLED are the defaults of their fields, so this message must look
         // empty, unlike the one before it.
         HostProtocolHost::encodeSettingChangeNotification(b, fbs::Setting::LOCATION,
                                                           fbs::SettingState::DISABLED);
       },
       fbs::ChreMessage::SettingChangeMessage,
       {},
       {}},
      {"SelfTestRequest",
       HostProtocolHost::encodeSelfTestRequest,
       fbs::ChreMessage::SelfTestRequest,
       {},
       {}},
      {"HostEndpointConnected",
       [](flatbuffers::FlatBufferBuilder& b) {
         // 0x9010 does not fit in one byte, so a narrowed endpoint ID would show.
         HostProtocolHost::encodeHostEndpointConnected(b, 0x9010, 2, "com.kova.app", "drop");
       },
       fbs::ChreMessage::HostEndpointConnected,
       {{4, 0x9010}, {6, 2}},
       {{8, TextField("com.kova.app")}, {10, TextField("drop")}}},
      {"HostEndpointConnected with empty texts",
       [](flatbuffers::FlatBufferBuilder& b) {
         // An empty text is still a vector holding only the terminating zero, which a reader can
         // tell from an absent field.
         HostProtocolHost::encodeHostEndpointConnected(b, 0, 0, "", "");
       },
       fbs::ChreMessage::HostEndpointConnected,
       {},
       {{8, {0}}, {10, {0}}}},
      {"HostEndpointConnected with an embedded zero",
       [](flatbuffers::FlatBufferBuilder& b) {
         // The length argument keeps all three characters; built from the bare literal, the string
         // would end at the first zero. The encoder must write the full length plus a terminator,
         // four bytes in all.
         HostProtocolHost::encodeHostEndpointConnected(b, 1, 1, std::string("a\0b", 3), "t");
       },
       fbs::ChreMessage::HostEndpointConnected,
       {{4, 1}, {6, 1}},
       {{8, {'a', 0, 'b', 0}}, {10, TextField("t")}}},
      {"HostEndpointDisconnected",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeHostEndpointDisconnected(b, 0x9022);
       },
       fbs::ChreMessage::HostEndpointDisconnected,
       {{4, 0x9022}},
       {}},
      {"NanconfigurationUpdate enabled",
       [](flatbuffers::FlatBufferBuilder& b) {
         HostProtocolHost::encodeNanconfigurationUpdate(b, true);
       },
       fbs::ChreMessage::NanConfigurationUpdate,
       {{4, 1}},
       {}},
      {"NanconfigurationUpdate disabled",
       [](flatbuffers::FlatBufferBuilder& b) {
         // False is the default, so the disabled update carries no field, and a reader gets false
         // from the absence.
         HostProtocolHost::encodeNanconfigurationUpdate(b, false);
       },
       fbs::ChreMessage::NanConfigurationUpdate,
       {},
       {}},
      {"DebugConfiguration",
       HostProtocolHost::encodeDebugConfiguration,
       fbs::ChreMessage::DebugConfiguration,
       {},
       {}},
      {"PulseRequest",
       HostProtocolHost::encodePulseRequest,
       fbs::ChreMessage::PulseRequest,
       {},
       {}},
  };
}

TEST(HostProtocolHostEncoderTest, EveryEncoderWritesExactlyItsFields) {
  for (const EncoderCase& c : EncoderCases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Encoded(c.encode);
    // The reads below follow offsets stored in the buffer, so the test stops here if those offsets
    // do not verify.
    ASSERT_TRUE(HostProtocolHost::verifyMessage(bytes.data(), bytes.size()));
    const TableView root = TableView::Root(bytes);
    EXPECT_EQ(root.Get<uint8_t>(kova::fuzz::kVtMessageType), static_cast<uint8_t>(c.type));
    // The encoders leave the client ID at zero; mutateHostClientId can set it afterwards in the
    // finished buffer.
    EXPECT_EQ(root.Get<uint16_t>(kova::fuzz::kVtHostAddress), 0);

    const TableView member = Member(bytes);
    // Counts the listed fields, to be compared with the number that the vtable really marks as
    // present.
    size_t expectedPresent = 0;
    for (const auto& [vt, value] : c.scalars) {
      SCOPED_TRACE(vt);
      // Presence is checked before the value, since a reader that falls back to a default could
      // hide a missing field.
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
    // A vtable opens with two 16-bit sizes, so slot 0 is at vt 4 and slot 9 at vt 22. Walking all
    // slots also finds fields that the case does not list.
    for (size_t slot = 0; slot < member.fieldSlots(); ++slot) {
      present += member.Has(static_cast<uint16_t>(4 + 2 * slot)) ? 1 : 0;
    }
    // All listed fields were found above, so a difference here can only come from an extra one.
    // For the all-default load request the count must be 1, the empty binary.
    EXPECT_EQ(present, expectedPresent) << "a default was written";
  }
}

TEST(HostProtocolHostEncoderTest, LoadRequestForFileReadsBackWithDefaultsAndEmptyBinary) {
  const Bytes bytes = Encoded([](flatbuffers::FlatBufferBuilder& b) {
    HostProtocolHost::encodeLoadNanoappRequestForFile(b, 1, 2, 3, 4, "app.so");
  });
  ASSERT_TRUE(HostProtocolHost::verifyMessage(bytes.data(), bytes.size()));
  // The typed accessor returns null when the union holds another type, so the next check also
  // covers the message type.
  const auto* request = fbs::GetMessageContainer(bytes.data())->message_as_LoadNanoappRequest();
  ASSERT_NE(request, nullptr);
  // The binary must be there even when a file is named, so that a reader may ask for its size
  // without a null check.
  ASSERT_NE(request->nanoapp_binary(), nullptr);
  EXPECT_EQ(request->nanoapp_binary()->size(), 0u);
  // These fields are absent from the buffer; the generated accessors supply their defaults.
  EXPECT_EQ(request->fragment_id(), 0u);
  EXPECT_EQ(request->total_size(), 0u);
  EXPECT_EQ(request->nanoapp_flags(), 0u);
  EXPECT_FALSE(request->respond_before_start());
  fbs::LoadNanoappRequestT unpacked;
  request->UnPackTo(&unpacked);
  // Unpacking keeps the name as raw bytes, terminating zero included: seven elements for six
  // characters.
  EXPECT_EQ(unpacked.binary_file_name, TextBytes("app.so"));
}

TEST(HostProtocolHostEncoderTest, FragmentedLoadRequestIsTheBinaryRequestOfItsFields) {
  FragmentedLoadRequest request;
  request.fragmentId = 3;
  request.transactionId = 9;
  request.nanoappId = 0x5A656E7472001010;
  request.nanoappVersion = 0x00010002;
  request.nanoappFlags = 0x4;
  request.targetApiVersion = 0x01090000;
  request.totalSize = 300000;
  request.binary = {1, 2, 3, 4, 5};
  // False leaves the field out and true stores it, so both table layouts are compared.
  for (bool respondBeforeStart : {false, true}) {
    const Bytes fragmented = Encoded([&](flatbuffers::FlatBufferBuilder& b) {
      HostProtocolHost::encodeFragmentedLoadNanoappRequest(b, request, respondBeforeStart);
    });
    const Bytes direct = Encoded([&](flatbuffers::FlatBufferBuilder& b) {
      // The same values as in the request, in the parameter order of this encoder: the transaction
      // ID 9 leads, and the fragment ID 3 and total size 300000 follow the binary.
      HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 9, 0x5A656E7472001010, 0x00010002, 0x4,
                                                          0x01090000, {1, 2, 3, 4, 5}, 3, 300000,
                                                          respondBeforeStart);
    });
    // Whole buffers are compared, so both encoders must also create their vectors and tables in
    // the same order.
    EXPECT_EQ(fragmented, direct);
  }
}

}  // namespace
