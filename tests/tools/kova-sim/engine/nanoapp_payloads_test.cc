// The payload builders against the library's own drop event decoders, exact
// bytes and the payload tables, so that the simulated nanoapps send what the
// real ones do.
#include "tools/kova-sim/engine/nanoapp_payloads.h"

#include <gtest/gtest.h>

#include <cstring>

#include "clients/drop_event.h"
#include "tools/kova-sim/engine/ar_bridge_nanoapp.h"
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"
#include "tools/kova-sim/engine/ip_health_nanoapp.h"
#include "tools/kova-sim/engine/structural_health_nanoapp.h"
#include "tools/payloads/payload_table.h"

namespace kova {
namespace engine {
namespace {

// Every field gets a different value, so an encoder that swaps two of them is caught. The floats
// are exact in binary, which lets the tests compare them with EXPECT_EQ and no tolerance.
DropEventFields AllFields() {
  DropEventFields fields;
  // All eight bytes differ, so a wrong byte order or a cut to 32 bits changes the value.
  fields.freeFallDurationNs = 0x0102030405060708ull;
  fields.impactDurationNs = 4000000;
  fields.accel[0] = 1.5f;
  fields.accel[1] = -2.25f;
  fields.accel[2] = 75.0f;
  fields.hingeAngle = 123.5f;
  // Negative, so the sign has to survive encoding.
  fields.softDropFlag = -7;
  fields.accelVariance = 0.5f;
  fields.accelAutocorrelation = 0.25f;
  fields.jerkPeak = 900;
  fields.jerkVariance = 3.5f;
  fields.jerkAutocorrelation = -1.0f;
  fields.algorithmVersion = 42;
  return fields;
}

TEST(NanoappPayloadsTest, DropEventsHaveTheSizesAndTypesOfTheirVersions) {
  // The message type is the version plus 4, from 2 giving 6 up to 6 giving 10. The sizes follow no
  // such step and are listed one by one.
  const struct {
    int version;
    size_t size;
    uint32_t type;
  } cases[] = {{2, 20, 6}, {3, 28, 7}, {4, 32, 8}, {5, 56, 9}, {6, 60, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDropEvent(c.version, AllFields()).size(), c.size) << "v" << c.version;
    EXPECT_EQ(DropEventSize(c.version), c.size);
    EXPECT_EQ(DropEventMessageType(c.version), c.type);
  }
  // Versions just outside 2 to 6 give an empty payload and type 0; they are not moved to the
  // nearest known version.
  for (int version : {0, 1, 7}) {
    EXPECT_TRUE(EncodeDropEvent(version, AllFields()).empty());
    EXPECT_EQ(DropEventMessageType(version), 0u);
  }
}

TEST(NanoappPayloadsTest, TheLibraryDecodesEveryFieldOfEachVersion) {
  const DropEventFields f = AllFields();
  // FromBytes gets a pointer without a length, so the encoded bytes must cover the whole version;
  // the size test above guards that. The encoded vector is a temporary that ends with this
  // statement, so the later checks rely on the decoded struct holding its own values.
  const auto v2 = DropEventPayloadV2::FromBytes(EncodeDropEvent(2, f).data());
  EXPECT_EQ(v2.freeFallDurationNs, f.freeFallDurationNs);
  EXPECT_EQ(v2.accel[1], f.accel[1]);

  const auto v3 = DropEventPayloadV3::FromBytes(EncodeDropEvent(3, f).data());
  EXPECT_EQ(v3.impactDurationNs, f.impactDurationNs);
  EXPECT_EQ(v3.accel[2], f.accel[2]);

  const auto v4 = DropEventPayloadV4::FromBytes(EncodeDropEvent(4, f).data());
  EXPECT_EQ(v4.hingeAngle, f.hingeAngle);

  // Version 6 gets the widest comparison, from the free fall duration to the algorithm version.
  const auto v6 = DropEventPayloadV6::FromBytes(EncodeDropEvent(6, f).data());
  EXPECT_EQ(v6.freeFallDurationNs, f.freeFallDurationNs);
  EXPECT_EQ(v6.impactDurationNs, f.impactDurationNs);
  EXPECT_EQ(v6.accel[0], f.accel[0]);
  EXPECT_EQ(v6.hingeAngle, f.hingeAngle);
  EXPECT_EQ(v6.softDropFlag, f.softDropFlag);
  EXPECT_EQ(v6.accelVariance, f.accelVariance);
  EXPECT_EQ(v6.accelAutocorrelation, f.accelAutocorrelation);
  EXPECT_EQ(v6.jerkPeak, f.jerkPeak);
  EXPECT_EQ(v6.jerkVariance, f.jerkVariance);
  EXPECT_EQ(v6.jerkAutocorrelation, f.jerkAutocorrelation);
  EXPECT_EQ(v6.algorithmVersion, f.algorithmVersion);

  const auto v5 = DropEventPayloadV5::FromBytes(EncodeDropEvent(5, f).data());
  EXPECT_EQ(v5.jerkAutocorrelation, f.jerkAutocorrelation);
}

// The engine's constants for the scenario parser and the books are those of
// the payload tables that its encoders use.
TEST(NanoappPayloadsTest, MessageTypesAndVersionsAreThoseOfThePayloadTables) {
  using payloads::PayloadTable;
  const PayloadTable& drop = PayloadTable::Named("drop_detect");
  // The first and last entries are taken as the lowest and highest versions, so the table must
  // list its drop messages in ascending order.
  EXPECT_EQ(drop.messages().front().version, kMinDropEventVersion);
  EXPECT_EQ(drop.messages().back().version, kMaxDropEventVersion);
  EXPECT_EQ(drop.messages().front().type, nanoapp_message::kDropEventV2);
  EXPECT_EQ(drop.nanoappId(), DropDetectNanoapp::kId);
  // The arguments given to the encoders do not matter here, since only the length of the result is
  // used: 8 bytes for a peak and 16 for a motion event.
  const struct {
    const char* nanoapp;
    uint64_t id;
    uint32_t type;
    size_t size;
  } cases[] = {
      {"ip_health", IpHealthNanoapp::kId, nanoapp_message::kBaroPeak, EncodeBaroPeak(1, 2).size()},
      {"ar_bridge", ArBridgeNanoapp::kId, nanoapp_message::kMotionEvent,
       EncodeMotionEvent(1, 2, 3).size()}};
  for (const auto& c : cases) {
    const PayloadTable& table = PayloadTable::Named(c.nanoapp);
    EXPECT_EQ(table.nanoappId(), c.id) << c.nanoapp;
    // Stops the test unless there is exactly one message, because the next check reads element 0.
    // Size(1) then asks for the size at version 1.
    ASSERT_EQ(table.messages().size(), 1u) << c.nanoapp;
    EXPECT_EQ(table.messages()[0].type, c.type) << c.nanoapp;
    EXPECT_EQ(table.Size(1), c.size) << c.nanoapp;
  }
  EXPECT_EQ(PayloadTable::Named("structural_health").nanoappId(), StructuralHealthNanoapp::kId);
}

TEST(NanoappPayloadsTest, SmallPayloadsAreLittleEndianBytes) {
  // 1.0f is 0x3F800000 and -2.0f is 0xC0000000, each written lowest byte first.
  EXPECT_EQ(EncodeBaroPeak(1.0f, -2.0f),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
  // The fields take 4, 8 and 4 bytes with no padding, so the 64-bit value starts at offset 4. -2
  // is 0xFFFFFFFE and begins with FE; the last argument has its top bit set and must keep all 32
  // bits.
  EXPECT_EQ(EncodeMotionEvent(-2, 0x0102030405060708, 0xA0B0C0D0),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                  0x01, 0xD0, 0xC0, 0xB0, 0xA0}));
}

}  // namespace
}  // namespace engine
}  // namespace kova
