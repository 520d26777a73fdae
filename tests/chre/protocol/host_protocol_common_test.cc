// HostProtocolCommon: the shared encoders, read back field by field through
// the vtables, and the verifier's verdict on malformed and unusual buffers.
#include "chre/protocol/host_protocol_common.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/message_bytes.h"
#include "tests/support/malformed_messages.h"

namespace {

namespace fbs = chre::fbs;
using chre::HostProtocolCommon;
using kova::fuzz::Bytes;
using kova::fuzz::Finished;
using kova::fuzz::Member;
using kova::fuzz::TableView;
using kova::test::SampleBuffer;

// Every host message built here goes to host client 0 with a host address
// present even though 0 is its default.
void ExpectContainer(const Bytes& bytes, fbs::ChreMessage type) {
  // Verification comes first because the generated accessors follow the offsets in the buffer
  // without checking them.
  ASSERT_TRUE(HostProtocolCommon::verifyMessage(bytes.data(), bytes.size()));
  const fbs::MessageContainer* container = fbs::GetMessageContainer(bytes.data());
  EXPECT_EQ(container->message_type(), type);
  // Presence is checked apart from the value: a missing address is a null pointer, while a present
  // one holds client 0.
  ASSERT_NE(container->host_address(), nullptr);
  EXPECT_EQ(container->host_address()->client_id(), 0);
  // Reads the type once more by its fixed vtable offset, independently of the generated accessor.
  EXPECT_EQ(TableView::Root(bytes).Get<uint8_t>(kova::fuzz::kVtMessageType),
            static_cast<uint8_t>(type));
}

// The permissions stand in the order of the encoder's arguments, permissions first. The wire has
// them the other way round, message_permissions at offset 12 and permissions at 14. The two cases
// that set just one of them, 0x11 or 0x22, would show an exchange.
struct NanoappMessageCase {
  const char* name;
  uint64_t nanoappId;
  uint32_t messageType;
  uint16_t hostEndpoint;
  Bytes payload;
  uint32_t permissions;
  uint32_t messagePermissions;
  bool wokeHost;
  bool isReliable;
  uint32_t sequenceNumber;
};

TEST(HostProtocolCommonTest, NanoappMessageStoresEveryArgumentInItsFieldAndOmitsDefaults) {
  const NanoappMessageCase cases[] = {
      {"every field set", 0x5A656E7472001010, 6, 0x9010, {9, 8, 7}, 0x11, 0x22, true, true, 41},
      {"defaults and empty payload", 0, 0, 0, {}, 0, 0, false, false, 0},
      {"permissions only", 1, 2, 3, {0}, 0x11, 0, false, false, 0},
      {"message permissions only", 1, 2, 3, {0}, 0, 0x22, false, true, 0},
  };
  for (const NanoappMessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    flatbuffers::FlatBufferBuilder builder(1024);
    // An empty payload comes with no data at all; it must not be read.
    HostProtocolCommon::encodeNanoappMessage(builder, c.nanoappId, c.messageType, c.hostEndpoint,
                                             c.payload.empty() ? nullptr : c.payload.data(),
                                             c.payload.size(), c.permissions, c.messagePermissions,
                                             c.wokeHost, c.isReliable, c.sequenceNumber);
    const Bytes bytes = Finished(builder);
    ExpectContainer(bytes, fbs::ChreMessage::NanoappMessage);

    const fbs::NanoappMessage* message =
        fbs::GetMessageContainer(bytes.data())->message_as_NanoappMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->nanoapp_id(), c.nanoappId);
    EXPECT_EQ(message->message_type(), c.messageType);
    EXPECT_EQ(message->host_endpoint(), c.hostEndpoint);
    // An empty payload is still written, as a vector of length 0, so the pointer must not be null
    // in the default case either.
    ASSERT_NE(message->message(), nullptr);
    EXPECT_EQ(Bytes(message->message()->begin(), message->message()->end()), c.payload);
    EXPECT_EQ(message->message_permissions(), c.messagePermissions);
    EXPECT_EQ(message->permissions(), c.permissions);
    EXPECT_EQ(message->woke_host(), c.wokeHost);
    EXPECT_EQ(message->is_reliable(), c.isReliable);
    EXPECT_EQ(message->message_sequence_number(), c.sequenceNumber);

    // The same, by vtable offset: the wire positions are fixed.
    const TableView member = Member(bytes);
    // FlatBuffers leaves out a scalar that equals its default, here 0 or false, and its vtable
    // slot stays empty. The slot is therefore filled exactly when the argument is not the default.
    EXPECT_EQ(member.Has(4), c.nanoappId != 0);
    EXPECT_EQ(member.Has(6), c.messageType != 0);
    EXPECT_EQ(member.Has(8), c.hostEndpoint != 0);
    EXPECT_EQ(member.ByteVector(10), c.payload);
    EXPECT_EQ(member.Has(12), c.messagePermissions != 0);
    EXPECT_EQ(member.Has(14), c.permissions != 0);
    EXPECT_EQ(member.Has(16), c.wokeHost);
    EXPECT_EQ(member.Has(18), c.isReliable);
    EXPECT_EQ(member.Has(20), c.sequenceNumber != 0);
    // An omitted field has no bytes in the buffer, so the raw value is read only where the slot is
    // filled.
    if (member.Has(12)) {
      EXPECT_EQ(member.Get<uint32_t>(12), c.messagePermissions);
    }
    if (member.Has(14)) {
      EXPECT_EQ(member.Get<uint32_t>(14), c.permissions);
    }
    if (member.Has(4)) {
      EXPECT_EQ(member.Get<uint64_t>(4), c.nanoappId);
    }
  }
}

// The encoder takes an unsigned code but the schema stores a signed byte, so codes from 128 up
// come back negative: 200 is read as 200 - 256 = -56. The bits stay the same.
TEST(HostProtocolCommonTest, MessageDeliveryStatusStoresErrorCodeAsSignedByte) {
  struct Case {
    uint32_t sequenceNumber;
    uint8_t errorCode;
    int8_t stored;
  };
  for (const Case& c : {Case{7, 200, -56}, Case{0xFFFFFFFF, 1, 1}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.sequenceNumber << "/" << int{c.errorCode});
    flatbuffers::FlatBufferBuilder builder(1024);
    HostProtocolCommon::encodeMessageDeliveryStatus(builder, c.sequenceNumber, c.errorCode);
    const Bytes bytes = Finished(builder);
    ExpectContainer(bytes, fbs::ChreMessage::MessageDeliveryStatus);
    const auto* status = fbs::GetMessageContainer(bytes.data())->message_as_MessageDeliveryStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->message_sequence_number(), c.sequenceNumber);
    EXPECT_EQ(status->error_code(), c.stored);
    const TableView member = Member(bytes);
    EXPECT_EQ(member.Has(4), c.sequenceNumber != 0);
    EXPECT_EQ(member.Has(6), c.errorCode != 0);
    if (member.Has(6)) {
      EXPECT_EQ(member.Get<int8_t>(6), c.stored);
    }
  }
}

TEST(HostProtocolCommonTest, FinalizeCarriesTheGivenHostClientId) {
  flatbuffers::FlatBufferBuilder builder(1024);
  // The argument builds the PulseRequest table completely before finalize starts on the container;
  // FlatBuffers does not allow one table to be begun inside another. Both bytes of 0xBEEF are
  // nonzero and differ, so a truncated or byte-swapped ID would show.
  HostProtocolCommon::finalize(builder, fbs::ChreMessage::PulseRequest,
                               fbs::CreatePulseRequest(builder).Union(), 0xBEEF);
  const Bytes bytes = Finished(builder);
  ASSERT_TRUE(HostProtocolCommon::verifyMessage(bytes.data(), bytes.size()));
  // The address is a struct stored inline with client_id as its only field, so reading 16 bits at
  // the field's position gives the ID.
  EXPECT_EQ(TableView::Root(bytes).Get<uint16_t>(kova::fuzz::kVtHostAddress), 0xBEEF);
  EXPECT_EQ(Member(bytes).fieldSlots(), 0u);
  // No file identifier or size prefix: the root offset comes first.
  EXPECT_EQ(fbs::GetMessageContainer(bytes.data())->message_type(), fbs::ChreMessage::PulseRequest);
}

TEST(HostProtocolCommonTest, StringBecomesItsBytesAndOneZero) {
  for (const std::string text : {"", "a", "/vendor/etc/chre/app.so"}) {
    SCOPED_TRACE(text);
    flatbuffers::FlatBufferBuilder builder(1024);
    const auto offset = HostProtocolCommon::addStringAsByteVector(builder, text.c_str());
    // Reads the vector straight from the unfinished builder. The pointer holds only until the
    // builder grows or is finished, so nothing may be added to it before the checks below.
    const auto* vector = flatbuffers::GetTemporaryPointer(builder, offset);
    // The closing zero counts towards the length: the empty string gives 1 byte, and the 23
    // characters of the path give 24.
    ASSERT_EQ(vector->size(), text.size() + 1);
    const std::vector<int8_t> bytes(vector->begin(), vector->end());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), text);
    EXPECT_EQ(bytes.back(), 0);
  }
}

TEST(HostProtocolCommonTest, NullBufferIsRefused) {
  // Tried with size 0 and with a plausible 64, so that the refusal depends on the pointer and not
  // on the size.
  EXPECT_FALSE(HostProtocolCommon::verifyMessage(nullptr, 0));
  EXPECT_FALSE(HostProtocolCommon::verifyMessage(nullptr, 64));
}

TEST(HostProtocolCommonTest, SizeBeyondWhatFlatBuffersAddressesIsRefused) {
  const Bytes bytes = kova::test::EncodedNanoappMessage();
  // The buffer is a valid message and far shorter than the size passed in, so the size alone has
  // to lead to the refusal, before it is relied on for reading.
  EXPECT_FALSE(HostProtocolCommon::verifyMessage(bytes.data(), FLATBUFFERS_MAX_BUFFER_SIZE));
}

class MalformedMessageTest : public testing::TestWithParam<SampleBuffer> {};

TEST_P(MalformedMessageTest, IsRefused) {
  // Passes the sample's own size rather than the length of its bytes, as the stated size is part
  // of the case.
  EXPECT_FALSE(HostProtocolCommon::verifyMessage(GetParam().bytes.data(), GetParam().size));
}

INSTANTIATE_TEST_SUITE_P(Buffers, MalformedMessageTest,
                         testing::ValuesIn(kova::test::MalformedMessages()), kova::test::CaseName);

class EdgeMessageTest : public testing::TestWithParam<SampleBuffer> {};

TEST_P(EdgeMessageTest, IsAccepted) {
  // The counterpart to the malformed buffers: it fails if the verifier becomes so strict that it
  // turns away unusual but valid messages.
  EXPECT_TRUE(HostProtocolCommon::verifyMessage(GetParam().bytes.data(), GetParam().size));
}

INSTANTIATE_TEST_SUITE_P(Buffers, EdgeMessageTest, testing::ValuesIn(kova::test::EdgeMessages()),
                         kova::test::CaseName);

}  // namespace
