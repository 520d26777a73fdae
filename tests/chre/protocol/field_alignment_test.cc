// FieldAlignment, which verifyMessage adds to the verifier of FlatBuffers
// 1.12 (that of 2 checks the same itself): what the encoders write and the
// edge cases pass; a misaligned struct or nested scalar is refused, by it and
// by verifyMessage, on every release.
#include "chre/protocol/field_alignment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chre/protocol/host_protocol_common.h"
#include "fuzz/message_bytes.h"
#include "tests/support/malformed_messages.h"

namespace {

namespace fbs = chre::fbs;
using chre::FieldAlignment;
using chre::HostProtocolCommon;
using kova::fuzz::Bytes;

TEST(FieldAlignmentTest, PassesEncodedAndEdgeMessages) {
  std::vector<kova::test::SampleBuffer> samples = kova::test::EdgeMessages();
  samples.push_back(kova::test::Whole("nanoapp message", kova::test::EncodedNanoappMessage()));
  samples.push_back(kova::test::Whole("list response", kova::test::EncodedListResponse()));
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    ASSERT_TRUE(HostProtocolCommon::verifyMessage(sample.bytes.data(), sample.size));
    EXPECT_TRUE(FieldAlignment::ofMessage(sample.bytes.data()));
  }
}

TEST(FieldAlignmentTest, RefusesAMisalignedHostAddress) {
  const Bytes aligned = kova::fuzz::HandAssembledContainer(6, 0x0102);
  EXPECT_TRUE(FieldAlignment::ofMessage(aligned.data()));
  const Bytes misaligned = kova::fuzz::HandAssembledContainer(5, 0);
  EXPECT_FALSE(FieldAlignment::ofMessage(misaligned.data()));
  EXPECT_FALSE(HostProtocolCommon::verifyMessage(misaligned.data(), misaligned.size()));
}

TEST(FieldAlignmentTest, RefusesAMisalignedScalarInAVectorOfTables) {
  Bytes list = kova::test::EncodedListResponse();
  const size_t firstEntry =
      kova::fuzz::Member(list).Target(fbs::NanoappListResponse::VT_NANOAPPS) + 4;
  const kova::fuzz::TableView entry(list,
                                    firstEntry + kova::fuzz::ReadAt<uint32_t>(list, firstEntry));
  // The 8-byte nanoapp ID one byte further on, still inside the buffer.
  const size_t slot = entry.vtablePosition() + fbs::NanoappListEntry::VT_NANOAPP_ID;
  kova::fuzz::WriteAt<uint16_t>(list, slot, kova::fuzz::ReadAt<uint16_t>(list, slot) + 1);
  EXPECT_FALSE(FieldAlignment::ofMessage(list.data()));
  EXPECT_FALSE(HostProtocolCommon::verifyMessage(list.data(), list.size()));
}

}  // namespace
