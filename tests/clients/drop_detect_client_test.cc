// DropDetectClient on the HAL path, with the real reporter and the fake
// stats service: ENABLE on connection, the message dispatch and its size
// checks, and each drop event's log lines and atom 100031 value by value
// (floats bit for bit).
#include "clients/drop_detect_client.h"

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/hal_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/payload_bytes.h"

namespace {

using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;
using kova::test::FloatBits;
using kova::test::HalDevice;
using kova::test::kKovaTag;
using kova::test::LogCapture;
using kova::test::PayloadBytes;

// The fixture opens the device with this id, and each message in either direction is sent or
// counted under it.
constexpr uint64_t kNanoappId = 0x5A656E7472001010;
constexpr int32_t kDropAtomId = 100031;
// Expected soft drop flag when the event has neither a flag nor an impact duration, as with V2.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Writes all 20 bytes of a V2 payload: the duration at 0, then the three floats at 8, 12 and 16.
// The default of 300000000 ns is logged and reported as 300 ms.
PayloadBytes V2(float x, float y, float z, uint64_t free_fall_ns = 300000000) {
  PayloadBytes payload(20);
  payload.U64(0, free_fall_ns).F32(8, x).F32(12, y).F32(16, z);
  return payload;
}

// V3 and later: free fall, impact, then the vector at offset 16.
PayloadBytes V3(size_t size, float x, float y, float z, uint64_t impact_ns) {
  // The size is separate from the fields written here, which end at byte 28, so that V4 to V6 can
  // be built on the same start. The free fall is fixed at 250000000 ns, hence the 250 ms in the
  // expected lines.
  PayloadBytes payload(size);
  payload.U64(0, 250000000).U64(8, impact_ns).F32(16, x).F32(20, y).F32(24, z);
  return payload;
}

// A V5 (56 bytes) or V6 (60 bytes) payload with distinct extended values.
PayloadBytes Extended(size_t size, int32_t soft_drop_flag) {
  // The impact of 12345678 ns shows up as 12 ms in the impact duration and, if the flag is
  // INT32_MIN, as 12345 in the soft drop flag. Bytes 56 to 59 of a V6 payload are not written
  // here; callers set them with I32(56, ...).
  PayloadBytes payload = V3(size, 0, 0, 9.8f, 12345678);
  payload.F32(28, 87.5f).I32(32, soft_drop_flag).F32(36, 0.25f).F32(40, 0.5f).I32(44, -42);
  payload.F32(48, 1.5f).F32(52, -0.75f);
  return payload;
}

// Names the union tag explicitly, because ExpectSameValues also compares tags: Int(0) does not
// match Bool(false) or Float(0).
VendorAtomValue Int(int32_t value) {
  return VendorAtomValue::make<VendorAtomValue::intValue>(value);
}
VendorAtomValue Float(float value) {
  return VendorAtomValue::make<VendorAtomValue::floatValue>(value);
}
VendorAtomValue Bool(bool value) {
  return VendorAtomValue::make<VendorAtomValue::boolValue>(value);
}

// The 17 values of atom 100031.
struct AtomValues {
  // The table fills this struct by position, so reordering the fields silently shifts the expected
  // values of each row.
  int32_t confidence, accelPeak, freeFallMs;
  float pitch, roll;
  int32_t softDropFlag, hingeAngle, impactMs, jerkPeak;
  float accelVariance, jerkVariance, accelAutocorrelation, jerkAutocorrelation;
  int32_t algorithmVersion;

  // Turns 14 fields into 17 values: the sixth, seventh and eighth are constants (0, false, 0) that
  // no case varies. The variances come before the autocorrelations here, unlike in the log lines.
  std::vector<VendorAtomValue> Values() const {
    return {Int(confidence),
            Int(accelPeak),
            Int(freeFallMs),
            Float(pitch),
            Float(roll),
            Int(0),
            Bool(false),
            Int(0),
            Int(softDropFlag),
            Int(hingeAngle),
            Int(impactMs),
            Int(jerkPeak),
            Float(accelVariance),
            Float(jerkVariance),
            Float(accelAutocorrelation),
            Float(jerkAutocorrelation),
            Int(algorithmVersion)};
  }
};

// Same tags and values, floats compared by their bits (sign of zero, NaN).
void ExpectSameValues(const std::vector<VendorAtomValue>& actual,
                      const std::vector<VendorAtomValue>& expected) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
  // carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "value " << i + 1);
    // Must come before get<floatValue>(), which may only be used on a value that holds a float.
    ASSERT_EQ(actual[i].getTag(), expected[i].getTag());
    // Plain == would accept 0.0f for -0.0f and reject a NaN that equals itself bit for bit.
    if (expected[i].getTag() == VendorAtomValue::floatValue) {
      EXPECT_EQ(FloatBits(actual[i].get<VendorAtomValue::floatValue>()),
                FloatBits(expected[i].get<VendorAtomValue::floatValue>()))
          << actual[i].toString() << " vs " << expected[i].toString();
    } else {
      EXPECT_EQ(actual[i], expected[i]);
    }
  }
}

// The seven lines that every valid event logs.
std::vector<std::string> BaseLines(int confidence, int accel_peak, int free_fall_ms,
                                   const std::string& pitch, const std::string& roll,
                                   int soft_drop_flag, int hinge_angle) {
  // The angles arrive as finished text, so a row can demand the sign of "-0.000000". The hinge
  // angle is an int because the log shows it truncated: 87.5 appears as 87.
  return {" - confidence_percentage: " + std::to_string(confidence),
          " - accel_peak: " + std::to_string(accel_peak) + " milli-g",
          " - freeFallDuration: " + std::to_string(free_fall_ms) + " ms",
          " - pitch: " + pitch + " degrees",
          " - roll: " + roll + " degrees",
          " - soft drop flag: " + std::to_string(soft_drop_flag),
          " - hinge angle: " + std::to_string(hinge_angle) + " degrees"};
}

// The extended lines of Extended()'s payload, after an optional version line.
std::vector<std::string> ExtendedLines() {
  // The values follow the constants in Extended(): 12345678 ns becomes 12 ms by truncation. The
  // order is that of the log, with both accel values before the jerk values.
  return {" - impact duration : 12 ms",         " - accel variance: 0.250000",
          " - accel autocorrelation: 0.500000", " - jerk_peak: -42 milli-g-millis",
          " - jerk variance: 1.500000",         " - jerk autocorrelation: -0.750000"};
}

// Takes the first list by value, so the append changes a copy and calls can be nested, as the V6
// rows do.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A fresh client per test, connected over the HAL and done with its
// connection before the test starts.
class DropDetectClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the client exists, so that the ENABLE message sent on connection falls after
    // the mark and is counted.
    mark_ = device_.Now();
    client_ = DropDetectClient::create();
    ASSERT_NE(client_, nullptr);
    // Waits for the ENABLE message, which shows that the connection callback has run. Without the
    // wait a test could clear the log or take a mark while that callback is still working.
    ASSERT_TRUE(device_.WaitForSent(kNanoappId, 1, mark_));
    // The nanoapp list's fan-out has returned, so nothing of the connection
    // still runs on the client when the test ends.
    device_.hub().JoinDeliveries();
  }
  void TearDown() override {
    // Joins before the reference is dropped, so that no delivery is still using the client when it
    // goes.
    device_.hub().JoinDeliveries();
    client_.clear();
  }

  // Sends one message and returns the library's log lines it produced.
  std::vector<std::string> Deliver(uint32_t type, const std::vector<uint8_t>& payload) {
    // Drops earlier lines, among them those of the connection and of the last sentinel, so the
    // result belongs to this message alone. The lines are read as soon as FromNanoapp returns, so
    // the dispatch has to be finished by then.
    logs_.Clear();
    EXPECT_TRUE(device_.FromNanoapp(kNanoappId, type, payload));
    return logs_.Messages(kKovaTag);
  }

  // Sends a recognisable event after whatever came before and returns the
  // atoms since `mark` up to and including its atom: the reporter delivers
  // in order, so nothing else was reported before it if only it is last.
  std::vector<VendorAtom> AtomsUpToSentinel(const HalDevice::Mark& mark, size_t before) {
    // A second mark is needed because atoms from before the sentinel may already be there. Waiting
    // on both marks covers the sentinel as well as the `before` atoms expected ahead of it.
    const HalDevice::Mark sentinel_mark = device_.Now();
    EXPECT_TRUE(device_.FromNanoapp(kNanoappId, 6, V2(0, 0, 9.8f, 777000000).bytes()));
    EXPECT_TRUE(device_.WaitForAtoms(1, sentinel_mark));
    EXPECT_TRUE(device_.WaitForAtoms(before + 1, mark));
    std::vector<VendorAtom> atoms = device_.AtomsSince(mark);
    // An unexpected atom shows up here: with `before` at 0, one stray atom makes the size 2
    // instead of 1.
    EXPECT_EQ(atoms.size(), before + 1);
    if (!atoms.empty()) {
      // Index 2 is the free fall in milliseconds, and 777000000 ns gives 777, which no row of the
      // drop table uses.
      EXPECT_EQ(atoms.back().values.at(2), Int(777)) << "the sentinel is not the last atom";
      atoms.pop_back();
    }
    return atoms;
  }

  // Declared ahead of client_, so it is already capturing when SetUp creates the client and is
  // destroyed after it. The connection test relies on this to find the "Enabling" line.
  LogCapture logs_;
  // Only a reference: the fixture does not own the device, which is why tests count from marks and
  // not from zero.
  HalDevice& device_ = HalDevice::Get({kNanoappId});
  HalDevice::Mark mark_{};
  android::sp<DropDetectClient> client_;
};

TEST_F(DropDetectClientTest, EnablesTheNanoappOnConnection) {
  const std::vector<HalDevice::ContextHubMessage> sent = device_.SentTo(kNanoappId, mark_);
  ASSERT_EQ(sent.size(), 1u);
  // Type 1 is ENABLE only on the way to the nanoapp. Received from it, the same number is logged
  // as unhandled.
  EXPECT_EQ(sent[0].messageType, 1);
  EXPECT_TRUE(sent[0].messageBody.empty());
  EXPECT_EQ(sent[0].hostEndPoint, 1) << "the HAL path carries the client's own endpoint";
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, "Enabling drop_detect nanoapp."));
  EXPECT_EQ(logs_.CountContaining("Failed to send ENABLE"), 0u);
}

TEST_F(DropDetectClientTest, FailedEnableIsLoggedAndNotRetried) {
  // Refusal is on only around the direct callback, and is lifted before the first check so that a
  // failure below cannot leave the hub refusing.
  device_.hub().SetRefuseSendMessage(true);
  logs_.Clear();
  client_->onNanoappConnected();
  device_.hub().SetRefuseSendMessage(false);
  // Compares the whole list, so a second attempt would fail the test by adding lines.
  EXPECT_EQ(logs_.Messages(kKovaTag),
            (std::vector<std::string>{"Enabling drop_detect nanoapp.",
                                      "Failed to send ENABLE to drop_detect nanoapp."}));
  EXPECT_TRUE(
      logs_.Has(ANDROID_LOG_ERROR, kKovaTag, "Failed to send ENABLE to drop_detect nanoapp."));
  EXPECT_EQ(device_.SentTo(kNanoappId, mark_).size(), 1u);  // the one from the connection
}

struct DropCase {
  const char* name;
  // Types 6 to 10 stand for payload versions 2 to 6, so the version is the type minus 4.
  uint32_t type;
  std::vector<uint8_t> payload;
  std::vector<std::string> lines;  // every line of the library's tag, in order
  bool reported;
  // Left empty and never read when `reported` is false.
  AtomValues atom;
};

TEST_F(DropDetectClientTest, DropEventsAreLoggedAndReported) {
  // A zero angle is multiplied by -180, which gives negative zero, and the log prints its sign.
  const std::string zero = "-0.000000";
  // Take "magnitude 13": 9 + 16 + 144 is 169, whose root is 13. The peak is 13 * 1000 / 9.8 =
  // 1326.5, cut to 1326, and confidence is 0 because 13 lies below 50. Its angles are hex floats,
  // to pin each bit. Events without extended features expect -1 for the accel variance, 0 for the
  // other extended values, and -360 for the hinge angle if the payload has none.
  const DropCase table[] = {
      {"at rest, V2",
       6,
       V2(0, 0, 9.8f).bytes(),
       BaseLines(0, 1000, 300, zero, zero, kInt32Min, -360),
       true,
       {0, 1000, 300, -0.0f, -0.0f, kInt32Min, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"straight along y",
       6,
       V2(0, 75, 0).bytes(),
       BaseLines(50, 7653, 300, "-90.000000", zero, kInt32Min, -360),
       true,
       {50, 7653, 300, -90.0f, -0.0f, kInt32Min, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"magnitude 13",
       6,
       V2(3, 4, 12).bytes(),
       BaseLines(0, 1326, 300, "-17.920214", "-14.036243", kInt32Min, -360),
       true,
       {0, 1326, 300, -0x1.1eb932p+4f, -0x1.c128e8p+3f, kInt32Min, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"magnitude 150",
       6,
       V2(0, 0, 150).bytes(),
       BaseLines(100, 15306, 300, zero, zero, kInt32Min, -360),
       true,
       {100, 15306, 300, -0.0f, -0.0f, kInt32Min, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"free fall just under 1 ms",
       6,
       V2(0, 0, 9.8f, 999999).bytes(),
       BaseLines(0, 1000, 0, zero, zero, kInt32Min, -360),
       true,
       {0, 1000, 0, -0.0f, -0.0f, kInt32Min, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"zero vector",
       6,
       V2(0, 0, 0).bytes(),
       {"Detected drop with magnitude of 0, ignoring."},
       false,
       {}},
      {"zero vector, V6",
       10,
       PayloadBytes(60).bytes(),
       {"Detected drop with magnitude of 0, ignoring."},
       false,
       {}},
      {"V3: impact in microseconds as the soft drop flag",
       7,
       V3(28, 0, 0, 9.8f, 4000000).bytes(),
       BaseLines(0, 1000, 250, zero, zero, 4000, -360),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 4000, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"V4: hinge angle truncated toward zero",
       8,
       V3(32, 0, 0, 9.8f, 4999999).F32(28, -12.75f).bytes(),
       BaseLines(0, 1000, 250, zero, zero, 4999, -12),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 4999, -12, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"V4: NaN hinge angle",
       8,
       V3(32, 0, 0, 9.8f, 0).U32(28, 0x7FC00000u).bytes(),
       BaseLines(0, 1000, 250, zero, zero, 0, 0),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 0, 0, 0, 0, -1.0f, 0, 0, 0, 0}},
      {"V5: extended, no algorithm version",
       9,
       Extended(56, 1).bytes(),
       Concat(BaseLines(0, 1000, 250, zero, zero, 1, 87), ExtendedLines()),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 1, 87, 12, -42, 0.25f, 1.5f, 0.5f, -0.75f, 0}},
      {"V5: no soft drop flag in the payload",
       9,
       Extended(56, kInt32Min).bytes(),
       Concat(BaseLines(0, 1000, 250, zero, zero, 12345, 87), ExtendedLines()),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 12345, 87, 12, -42, 0.25f, 1.5f, 0.5f, -0.75f, 0}},
      {"V6: with algorithm version",
       10,
       Extended(60, 0).I32(56, 7).bytes(),
       Concat(Concat(BaseLines(0, 1000, 250, zero, zero, 0, 87), {" - algorithm version: 7"}),
              ExtendedLines()),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 0, 87, 12, -42, 0.25f, 1.5f, 0.5f, -0.75f, 7}},
      {"V6 of 64 bytes: only the first 60 count",
       10,
       Extended(60, 0).I32(56, -3).Resize(64, 0xFF).bytes(),
       Concat(Concat(BaseLines(0, 1000, 250, zero, zero, 0, 87), {" - algorithm version: -3"}),
              ExtendedLines()),
       true,
       {0, 1000, 250, -0.0f, -0.0f, 0, 87, 12, -42, 0.25f, 1.5f, 0.5f, -0.75f, -3}},
      {"V2 of 21 bytes",
       6,
       V2(0, 75, 0).Resize(21, 0xFF).bytes(),
       BaseLines(50, 7653, 300, "-90.000000", zero, kInt32Min, -360),
       true,
       {50, 7653, 300, -90.0f, -0.0f, kInt32Min, -360, 0, 0, -1.0f, 0, 0, 0, 0}},
  };
  for (const DropCase& c : table) {
    SCOPED_TRACE(c.name);
    const HalDevice::Mark mark = device_.Now();
    EXPECT_EQ(Deliver(c.type, c.payload), c.lines);
    // Also runs for rejected events: with 0 atoms expected, the sentinel proves that nothing was
    // reported before it.
    const std::vector<VendorAtom> atoms = AtomsUpToSentinel(mark, c.reported ? 1 : 0);
    if (!c.reported) continue;
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(atoms[0].atomId, kDropAtomId);
    EXPECT_EQ(atoms[0].reverseDomainName, "");
    EXPECT_FALSE(atoms[0].valuesAnnotations.has_value());
    ExpectSameValues(atoms[0].values, c.atom.Values());
  }
}

TEST_F(DropDetectClientTest, ShortDropEventsAreDroppedSilently) {
  struct Short {
    uint32_t type;
    size_t size;
  };
  // One byte short of each version's size, and empty.
  const Short table[] = {{6, 19}, {7, 27}, {8, 31}, {9, 55}, {10, 59}, {6, 0}, {10, 0}};
  for (const Short& c : table) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.size << " bytes");
    const HalDevice::Mark mark = device_.Now();
    // Non-zero bytes: a decoded event would be valid and reported.
    EXPECT_TRUE(Deliver(c.type, std::vector<uint8_t>(c.size, 0x41)).empty());
    // An empty log alone would not prove that no atom was sent, so the sentinel checks that
    // separately.
    EXPECT_TRUE(AtomsUpToSentinel(mark, 0).empty());
  }
  // Exactly the size of V2 and V6 is enough.
  const Short exact[] = {{6, 20}, {10, 60}};
  // The same filler byte now gives a decodable event: four bytes of 0x41 make a float of about
  // 12.08, so the vector is not zero.
  for (const Short& c : exact) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.size << " bytes");
    const HalDevice::Mark mark = device_.Now();
    EXPECT_FALSE(Deliver(c.type, std::vector<uint8_t>(c.size, 0x41)).empty());
    EXPECT_EQ(AtomsUpToSentinel(mark, 1).size(), 1u);
  }
}

TEST_F(DropDetectClientTest, StateMessagesAndUnknownTypesOnlyLog) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> payload;
    int priority;
    std::string line;
  };
  // Types 5 and 11 sit just outside the drop range of 6 to 10. Their 60 bytes would be enough for
  // any version, so an event decoded by mistake would add log lines and an atom.
  const Case table[] = {
      {2, {}, ANDROID_LOG_INFO, "drop_detect nanoapp enabled."},
      {4, {1, 2, 3}, ANDROID_LOG_INFO, "drop_detect nanoapp disabled."},
      {0, {}, ANDROID_LOG_ERROR, "Unhandled nanoapp message type: 0"},
      {1, {}, ANDROID_LOG_ERROR, "Unhandled nanoapp message type: 1"},
      {3, std::vector<uint8_t>(60, 0x41), ANDROID_LOG_ERROR, "Unhandled nanoapp message type: 3"},
      {5, std::vector<uint8_t>(60, 0x41), ANDROID_LOG_ERROR, "Unhandled nanoapp message type: 5"},
      {11, std::vector<uint8_t>(60, 0x41), ANDROID_LOG_ERROR, "Unhandled nanoapp message type: 11"},
  };
  const HalDevice::Mark mark = device_.Now();
  for (const Case& c : table) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Deliver(c.type, c.payload), std::vector<std::string>{c.line});
    EXPECT_TRUE(logs_.Has(c.priority, kKovaTag, c.line));
  }
  // One sentinel covers the whole loop, since the mark was taken before the first message.
  EXPECT_TRUE(AtomsUpToSentinel(mark, 0).empty());
  EXPECT_EQ(device_.SentTo(kNanoappId, mark).size(), 0u) << "state reports are not answered";
}

// reportDropEvent on its own: an invalid event logs and reports nothing.
TEST_F(DropDetectClientTest, InvalidEventIsNotReported) {
  const std::vector<uint8_t> zero(20, 0);
  const DropEventPayloadV2 payload = DropEventPayloadV2::FromBytes(zero.data());
  const DropEvent event(&payload);
  // Pins the precondition: a valid event would make the checks below test something else.
  ASSERT_FALSE(event.isValid);
  const HalDevice::Mark mark = device_.Now();
  // Building the event has already logged the zero magnitude error, so the log is cleared to leave
  // only what reportDropEvent itself writes.
  logs_.Clear();
  DropDetectClient::reportDropEvent(event);
  EXPECT_TRUE(logs_.Lines().empty());
  EXPECT_TRUE(AtomsUpToSentinel(mark, 0).empty());
}

}  // namespace
