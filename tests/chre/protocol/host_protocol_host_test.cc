// HostProtocolHost's decoder (dispatch of every union type, what the handlers
// get, refusals) and reading and rewriting the host client ID.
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

#include "fuzz/message_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/malformed_messages.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::getStringFromByteVector;
using android::chre::HostProtocolHost;
using android::chre::IChreMessageHandlers;
using kova::fuzz::Bytes;
using kova::fuzz::Encoded;
using kova::fuzz::TableView;
using kova::fuzz::TextBytes;
using kova::test::SampleBuffer;

using Encoder = std::function<void(flatbuffers::FlatBufferBuilder&)>;

// Records which handler slot the decoder called, and with what.
class RecordingHandlers : public IChreMessageHandlers {
 public:
  // Assigns a whole copy, because the test reads the message after the decode has returned and the
  // reference is only the decoder's to lend. A second message would overwrite the first; slots
  // still shows both calls.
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
  // The return value is the test's choice, since the decoder passes it on as its own result for
  // these types. The container is copied for the same reason as the nanoapp message: the tests
  // look at it once the decode is over.
  bool handleOtherMessage(const fbs::MessageContainerT& container) override {
    slots.push_back(9);
    other = kova::fuzz::CopyOf(container);
    return otherResult;
  }
  // Keeps the pointer and length, not the bytes, so that a test can compare the address with that
  // of the buffer it passed in. The pointer is good only while that buffer lives.
  void handleBtSocketMessage(const void* message, size_t length) override {
    slots.push_back(10);
    btMessage = message;
    btLength = length;
  }

  bool otherResult = false;
  // Slot numbers in call order. Being a list, it tells a message handled twice, {3, 3}, or not at
  // all, {}, from one handled once, {3}.
  std::vector<int> slots;
  fbs::NanoappMessageT nanoappMessage;
  std::vector<uint64_t> listedIds;
  std::unique_ptr<fbs::MessageContainerT> other;
  const void* btMessage = nullptr;
  size_t btLength = 0;
};

// Maps a union type number to the slot number that RecordingHandlers pushes. Numbers without a
// case, among them 0 and those the schema does not know, fall to 9, the catch-all: 13 gives 6,
// while 4 and 200 both give 9. A type that gets a handler of its own needs a case here and an
// entry in the list of the default handlers' test.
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
    // Three types share one slot, whose handler is given the raw buffer and not an unpacked table.
    case 34:
    case 35:
    case 49:
      return 10;
    default:
      return 9;
  }
}

// Decodes a container of each listed type twice, once per catch-all result, with a fresh recorder
// each time so that no slot carries over. The 63 types make 126 decodes.
TEST(HostProtocolHostTest, EveryUnionTypeReachesItsOneSlot) {
  std::vector<int> types;
  for (int type = 0; type <= 60; ++type) types.push_back(type);
  // Far beyond the known members, which end at 55; 255 is the largest number the one-byte type can
  // hold.
  types.push_back(200);
  types.push_back(255);
  for (int type : types) {
    for (bool otherResult : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", catch-all returns " << otherResult);
      const Bytes bytes = kova::fuzz::MinimalContainer(static_cast<uint8_t>(type));
      RecordingHandlers handlers;
      handlers.otherResult = otherResult;
      const int slot = ExpectedSlot(type);
      // Only the catch-all can decline. For type 13 (slot 6) the result is true even when
      // otherResult is false; for type 4 (slot 9) it equals otherResult.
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
        // Same address, not just equal bytes: the handler gets the caller's own buffer, whole and
        // uncopied.
        EXPECT_EQ(handlers.btMessage, bytes.data());
        EXPECT_EQ(handlers.btLength, bytes.size());
      }
    }
  }
}

TEST(HostProtocolHostTest, NanoappMessageArrivesWithEveryField) {
  // The zero in the middle would cut the payload short if it were treated as text, and 0xFF would
  // show a sign error.
  const uint8_t payload[] = {0x10, 0x00, 0xFF};
  const Bytes bytes = Encoded([&](flatbuffers::FlatBufferBuilder& b) {
    HostProtocolHost::encodeNanoappMessage(b, 0x5A656E7472001010, 7, 0x9010, payload,
                                           sizeof payload, 0x11, 0x22, true, true, 99);
  });
  RecordingHandlers handlers;
  ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  // Stops here unless the right handler ran once; otherwise the checks below would read a default
  // message and fail for a misleading reason.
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

// Two entries in one response must give a single call, not one per entry, with the IDs in the
// order they were encoded.
TEST(HostProtocolHostTest, NanoappListResponseIsHandledOnceWithEveryEntry) {
  const Bytes bytes = kova::test::EncodedListResponse();
  RecordingHandlers handlers;
  EXPECT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  EXPECT_EQ(handlers.slots, std::vector<int>{3});
  EXPECT_EQ(handlers.listedIds, (std::vector<uint64_t>{0x5A656E7472001010, 0x5A656E7472001022}));
}

TEST(HostProtocolHostTest, CatchAllGetsTheUnpackedContainer) {
  const Bytes bytes = Encoded(
      [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -42); });
  // The client ID is written into the encoded bytes before decoding, so this also shows that a
  // rewritten buffer still verifies. The two bytes of 0x0305 differ, so swapping them would show.
  Bytes addressed = bytes;
  ASSERT_TRUE(HostProtocolHost::mutateHostClientId(addressed.data(), addressed.size(), 0x0305));
  RecordingHandlers handlers;
  handlers.otherResult = true;
  EXPECT_TRUE(
      HostProtocolHost::decodeMessageFromChre(addressed.data(), addressed.size(), handlers));
  ASSERT_NE(handlers.other, nullptr);
  // The As accessor gives null when the union holds another type, so this has to stop the test
  // before the next line dereferences it.
  ASSERT_NE(handlers.other->message.AsTimeSyncMessage(), nullptr);
  EXPECT_EQ(handlers.other->message.AsTimeSyncMessage()->offset, -42);
  ASSERT_NE(handlers.other->host_address, nullptr);
  EXPECT_EQ(handlers.other->host_address->client_id(), 0x0305);
}

// Covers a union at three depths: directly in the message, in a table inside it, and in a table
// inside a vector.
TEST(HostProtocolHostTest, NestedUnionNamingAnAbsentTableArrivesAsNone) {
  // Such a union verifies; unpacked as it is, copying or packing it would
  // dereference the missing table.
  using Builder = flatbuffers::FlatBufferBuilder;
  // The member function builds the message with the damaged union in it; nestedType then walks the
  // unpacked message to that same union and returns its type number.
  struct Case {
    const char* name;
    fbs::ChreMessage type;
    kova::fuzz::MemberMaker member;
    std::function<int(const fbs::ChreMessageUnion&)> nestedType;
  };
  // The builder leaves out a field whose offset is 0, so the hub names VendorHubInfo as its
  // details type but carries no details table.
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
         // The hub is finished before the vector, and the vector before the table around it,
         // because FlatBuffers does not allow one object to be started while another is still
         // being built.
         const std::vector<flatbuffers::Offset<fbs::MessageHub>> hubs = {hubWithoutDetails(b)};
         return fbs::CreateGetMessageHubsAndEndpointsResponse(b, b.CreateVector(hubs)).Union();
       },
       [](const fbs::ChreMessageUnion& m) {
         return static_cast<int>(m.AsGetMessageHubsAndEndpointsResponse()->hubs[0]->details.type);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = kova::fuzz::BuildContainer(static_cast<uint8_t>(c.type), c.member);
    RecordingHandlers handlers;  // keeps a copy of the container
    handlers.otherResult = true;
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
    ASSERT_NE(handlers.other, nullptr);
    // 0 is NONE: the decoder must have cleared the type to match the missing value, not merely
    // left the value null.
    EXPECT_EQ(c.nestedType(handlers.other->message), 0);
    Builder repacked;
    // Packing walks the unions by their type, so it would follow the null value if the type had
    // stayed set. The recorder still owns the container; Pack only reads it.
    repacked.Finish(fbs::MessageContainer::Pack(repacked, handlers.other.get()));
    EXPECT_TRUE(HostProtocolHost::verifyMessage(repacked.GetBufferPointer(), repacked.GetSize()));
  }
}

// False from the decoder does not have to mean a bad buffer. Here it means that the catch-all did
// not take the message, while types with a handler of their own give true even though the default
// one does nothing.
TEST(HostProtocolHostTest, DefaultHandlersDoNothingAndCatchAllDeclines) {
  IChreMessageHandlers defaults;
  const Bytes timeSync = Encoded(
      [](flatbuffers::FlatBufferBuilder& b) { HostProtocolHost::encodeTimeSyncMessage(b, 1); });
  EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(timeSync.data(), timeSync.size(), defaults));
  for (int type : {1, 3, 5, 7, 9, 13, 14, 21, 34, 35, 49}) {
    SCOPED_TRACE(type);
    const Bytes bytes = kova::fuzz::MinimalContainer(static_cast<uint8_t>(type));
    EXPECT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), defaults));
  }
}

// Runs once per sample. The calls are given sample.size and not the vector's own size, as the two
// are separate fields.
class RefusedMessageTest : public testing::TestWithParam<SampleBuffer> {};

TEST_P(RefusedMessageTest, NoHandlerRunsAndTheBufferStaysAsItWas) {
  kova::test::LogCapture logs;
  const SampleBuffer& sample = GetParam();
  // A writable copy, because the parameter is const and mutateHostClientId edits in place. The
  // untouched sample is what the copy is compared with at the end.
  Bytes bytes = sample.bytes;

  RecordingHandlers handlers;
  // With the catch-all set to accept, a false result cannot come from a handler that declined.
  handlers.otherResult = true;
  EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(bytes.data(), sample.size, handlers));
  EXPECT_TRUE(handlers.slots.empty());

  // Marker values that a refused call must leave alone. Starting from 0 or NONE would hide a call
  // that cleared its outputs before failing.
  uint16_t hostClientId = 0x5555;
  fbs::ChreMessage type = fbs::ChreMessage::PulseRequest;
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(bytes.data(), sample.size,
                                                            &hostClientId, &type));
  EXPECT_EQ(hostClientId, 0x5555);
  EXPECT_EQ(type, fbs::ChreMessage::PulseRequest);

  EXPECT_FALSE(HostProtocolHost::mutateHostClientId(bytes.data(), sample.size, 7));
  EXPECT_EQ(bytes, sample.bytes);
  // Exactly one, although three calls were refused: the decode and the extraction must not log
  // this text, only the attempt to rewrite.
  EXPECT_EQ(logs.Count(ANDROID_LOG_ERROR, kova::test::kChreTag,
                       "Message verification failed - can't mutate host ID"),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Buffers, RefusedMessageTest,
                         testing::ValuesIn(kova::test::MalformedMessages()), kova::test::CaseName);

TEST(HostProtocolHostTest, NullBufferIsRefusedEverywhere) {
  kova::test::LogCapture logs;
  RecordingHandlers handlers;
  // The size is 64 and not 0, so a check for short buffers alone would not refuse this.
  EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(nullptr, 64, handlers));
  EXPECT_TRUE(handlers.slots.empty());
  uint16_t hostClientId;
  fbs::ChreMessage type;
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(nullptr, 64, &hostClientId, &type));
  EXPECT_FALSE(HostProtocolHost::mutateHostClientId(nullptr, 64, 7));
}

TEST(HostProtocolHostTest, MutatedHostClientIdReadsBackAndNothingElseChanges) {
  using Builder = flatbuffers::FlatBufferBuilder;
  // Mixes messages from the real encoders with a type the schema does not know (200) and a
  // container laid out by hand, whose host address starts as 0x0102.
  std::vector<Bytes> buffers = {
      Encoded(HostProtocolHost::encodeNanoappListRequest),
      Encoded([](Builder& b) {
        const uint8_t payload[] = {1, 2, 3};
        HostProtocolHost::encodeNanoappMessage(b, 1, 2, 3, payload, sizeof payload, 4, 5, true,
                                               false, 6);
      }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeLoadNanoappRequestForFile(b, 1, 2, 3, 4, "app.so");
      }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeHostEndpointConnected(b, 0x9010, 1, "com.kova", "tag");
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -1); }),
  };
  buffers.push_back(kova::test::EncodedListResponse());
  buffers.push_back(kova::fuzz::MinimalContainer(200));
  buffers.push_back(kova::fuzz::HandAssembledContainer(6, 0x0102));
  for (const Bytes& original : buffers) {
    uint16_t before = 0;
    fbs::ChreMessage typeBefore = fbs::ChreMessage::NONE;
    ASSERT_TRUE(HostProtocolHost::extractHostClientIdAndType(original.data(), original.size(),
                                                             &before, &typeBefore));
    // TableView reads the ID straight from the bytes, a second opinion that does not depend on the
    // function under test.
    EXPECT_EQ(before, TableView::Root(original).Get<uint16_t>(kova::fuzz::kVtHostAddress));

    Bytes bytes = original;
    ASSERT_TRUE(HostProtocolHost::mutateHostClientId(bytes.data(), bytes.size(), 7));
    uint16_t after = 0;
    fbs::ChreMessage typeAfter = fbs::ChreMessage::NONE;
    ASSERT_TRUE(HostProtocolHost::extractHostClientIdAndType(bytes.data(), bytes.size(), &after,
                                                             &typeAfter));
    EXPECT_EQ(after, 7);
    EXPECT_EQ(typeAfter, typeBefore);

    // Only the two bytes of the host address differ.
    const size_t address = TableView::Root(original).FieldPosition(kova::fuzz::kVtHostAddress);
    // Built from the original by writing the ID alone, then compared whole, so a stray change
    // anywhere in the buffer fails. For the ID 0x0102 the bytes 02 01 become 07 00.
    Bytes expected = original;
    kova::fuzz::WriteAt<uint16_t>(expected, address, 7);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(HostProtocolHostTest, HostAddressLaidOverTheContainerIsNotRewritten) {
  // Host address bytes at the union type (type 4 in its low byte) and at the
  // member's offset (8 in its low byte): both buffers verify, but writing 7
  // there would change the type or move the member.
  struct Case {
    uint8_t hostAddressField;
    // Has to equal what the overlapped bytes must hold for the container to stay valid. Writing 7
    // over type 4, for instance, would turn a message for the catch-all into type 7, which has
    // slot 4.
    uint16_t hostClientId;
  };
  for (const Case& c : {Case{4, 0x0004}, Case{8, 0x0008}}) {
    SCOPED_TRACE(int{c.hostAddressField});
    kova::test::LogCapture logs;
    const Bytes original = kova::fuzz::HandAssembledContainer(c.hostAddressField, c.hostClientId);
    uint16_t hostClientId = 0;
    fbs::ChreMessage type = fbs::ChreMessage::NONE;
    // Reading the ID from such a buffer is allowed; only rewriting is refused. The asserts below
    // prove that the overlap is in place before the refusal is tested.
    ASSERT_TRUE(HostProtocolHost::extractHostClientIdAndType(original.data(), original.size(),
                                                             &hostClientId, &type));
    ASSERT_EQ(hostClientId, c.hostClientId);
    ASSERT_EQ(type, fbs::ChreMessage::NanoappListRequest);

    Bytes bytes = original;
    EXPECT_FALSE(HostProtocolHost::mutateHostClientId(bytes.data(), bytes.size(), 7));
    EXPECT_EQ(bytes, original);
    // This text differs from the one for failed verification, so it shows which of the two checks
    // refused the buffer.
    EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kova::test::kChreTag,
                         "Host address overlaps other message data - can't mutate host ID"));
  }
}

TEST(HostProtocolHostTest, ExtractWithoutSomewhereToStoreReadsNothing) {
  // A buffer that faults on any read.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // If the output pointers were checked only after verification began, the first read of this page
  // would crash the test instead of returning false.
  void* unreadable = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  uint16_t hostClientId = 0;
  fbs::ChreMessage type = fbs::ChreMessage::NONE;
  // One output is missing in each of these two calls, so either null pointer must be enough to
  // refuse.
  EXPECT_FALSE(HostProtocolHost::extractHostClientIdAndType(unreadable, page, nullptr, &type));
  EXPECT_FALSE(
      HostProtocolHost::extractHostClientIdAndType(unreadable, page, &hostClientId, nullptr));
  munmap(unreadable, page);

  // Now the bytes can be read, so false can only be due to the null outputs.
  const Bytes bytes = kova::test::EncodedNanoappMessage();
  EXPECT_FALSE(
      HostProtocolHost::extractHostClientIdAndType(bytes.data(), bytes.size(), nullptr, nullptr));
}

TEST(HostProtocolHostTest, StringFromByteVectorNeedsTheTerminatingZero) {
  struct Case {
    std::vector<int8_t> bytes;
    const char* text;  // null: no string
  };
  // What counts is the last byte. {0, 'a'} contains a zero but does not end in one, so it gives no
  // string; {'a', 0, 'b', 0} does end in one and reads as "a", because a C string stops at its
  // first zero.
  const Case cases[] = {
      {{}, nullptr},           {{'a'}, nullptr},
      {{0, 'a'}, nullptr},     {{0}, ""},
      {{'a', 0}, "a"},         {TextBytes("chre_app.so"), "chre_app.so"},
      {{'a', 0, 'b', 0}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
    const char* text = getStringFromByteVector(c.bytes);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      // The result points into the vector and is not a copy, so it lasts only as long as the
      // vector stays alive and unchanged.
      EXPECT_EQ(text, reinterpret_cast<const char*>(c.bytes.data()));
      EXPECT_STREQ(text, c.text);
    }
  }
}

}  // namespace
