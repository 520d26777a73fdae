// DropEvent: payload decoding at exact offsets, the derived values bit for
// bit, the per-version fields and defaults, and the saturating conversion.
#include "clients/drop_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "clients/saturating_float_to_int32.h"
#include "tests/support/log_capture.h"
#include "tests/support/payload_bytes.h"

// The reference values below must not be fused either.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using kova::test::FloatBits;
using kova::test::kKovaTag;
using kova::test::LogCapture;
using kova::test::PayloadBytes;

// The soft drop flag's "none" value, and also the lower limit of the saturating conversion.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr char kZeroMagnitude[] = "Detected drop with magnitude of 0, ignoring.";

// Fills the struct directly instead of decoding bytes, so a fault in FromBytes cannot disturb the
// tests of the derived values. DropEvent takes a pointer, so callers keep the result in a named
// variable.
DropEventPayloadV2 V2(float x, float y, float z, uint64_t free_fall_ns = 300000000) {
  DropEventPayloadV2 payload;
  payload.freeFallDurationNs = free_fall_ns;
  payload.accel[0] = x;
  payload.accel[1] = y;
  payload.accel[2] = z;
  return payload;
}

// -------------------------------------------------------------------------
// Derived values.

// The derived values as the drop report defines them, written out here
// independently. The inputs pass through volatile so that neither side is
// folded at compile time (the compiler's maths may round differently from
// the C library's).
struct Derived {
  float pitch;
  float roll;
  int32_t accelPeak;
  int32_t confidence;
};

// Expects finite, non-zero vectors. A zero vector would divide 0 by 0, and a NaN would reach the
// integer casts, where C++ leaves the result undefined. Both kinds have tests of their own below.
Derived Reference(float x_in, float y_in, float z_in) {
  volatile float vx = x_in, vy = y_in, vz = z_in, v_minus_one = -1.0f;
  const float x = vx, y = vy, z = vz;
  // Pi is computed at run time as acosf(-1), so it carries the C library's own rounding into both
  // angles.
  const float pi = acosf(v_minus_one);
  const float largest = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
  // Squaring 4e30 gives 1.6e61, far above the largest float of about 3.4e38. Scaling by 2^-84
  // first brings it down to about 2e5, whose square fits. A power of two changes only the
  // exponent, so normal values lose no digits.
  float scale = 1.0f;
  if (largest > std::ldexp(1.0f, 64)) scale = std::ldexp(1.0f, -84);
  if (largest < std::ldexp(1.0f, -64)) scale = std::ldexp(1.0f, 84);
  // The products are summed from left to right and each step is rounded. Regrouping them, or
  // fusing a product with a sum, can change the last bit and break the exact comparison.
  const float squares =
      (scale * x) * (scale * x) + (scale * y) * (scale * y) + (scale * z) * (scale * z);
  // Undoes the scaling, since the root of the scaled squares is scale times the magnitude. For
  // 1e-45f, which is 2^-149, the scaled value is 2^-65, its square 2^-130, the root 2^-65 again,
  // and the division gives back 2^-149.
  const float magnitude = sqrtf(squares) / scale;
  Derived derived;
  // Multiplies before dividing, and that order is part of the exact result. For (3, 4, 12) it is
  // asin(4/13), about 17.92 degrees, with the sign turned.
  derived.pitch = asinf(y / magnitude) * -180.0f / pi;
  // Uses x and z only. For (0, 75, 0) both are 0, atan2f returns 0, and the factor -180 makes it
  // -0.0.
  derived.roll = atan2f(x, z) * -180.0f / pi;
  // The magnitude is never negative, so only the upper limit can be reached.
  const float accel_peak = magnitude * 1000.0f / 9.8f;
  // 2147483648.0f is 2^31, the first float too large for int32_t. Casting it would be undefined,
  // so the comparison has to come first.
  derived.accelPeak = accel_peak >= 2147483648.0f ? kInt32Max : static_cast<int32_t>(accel_peak);
  // Maps magnitudes from 50 to 100 onto 0 to 100 percent: 75 gives 25 / 50 * 100 = 50. Values
  // outside that span are clamped below.
  const float confidence = (magnitude - 50.0f) / 50.0f * 100.0f;
  derived.confidence =
      confidence <= 0.0f ? 0 : (confidence >= 100.0f ? 100 : static_cast<int32_t>(confidence));
  return derived;
}

struct ComputeCase {
  float x, y, z;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter. Without it a failure
// would list the raw bytes of the struct.
void PrintTo(const ComputeCase& c, std::ostream* os) {
  *os << "(" << c.x << ", " << c.y << ", " << c.z << ")";
}

class DropEventComputeTest : public ::testing::TestWithParam<ComputeCase> {};

TEST_P(DropEventComputeTest, MatchesReferenceBitForBit) {
  const ComputeCase& c = GetParam();
  const DropEventPayloadV2 payload = V2(c.x, c.y, c.z);
  const DropEvent event(&payload);
  const Derived expected = Reference(c.x, c.y, c.z);
  // Stops here if the event is invalid, because its derived values would then still be the
  // defaults.
  ASSERT_TRUE(event.isValid);
  // Compares bits, not values, so that -0.0f and 0.0f count as different.
  EXPECT_EQ(FloatBits(event.pitchDegrees), FloatBits(expected.pitch))
      << event.pitchDegrees << " vs " << expected.pitch;
  EXPECT_EQ(FloatBits(event.rollDegrees), FloatBits(expected.roll))
      << event.rollDegrees << " vs " << expected.roll;
  EXPECT_EQ(event.accelPeakMilliG, expected.accelPeak);
  EXPECT_EQ(event.confidencePercentage, expected.confidence);
}

// Negated vectors check the signs: (0, -75, 0) has a pitch of +90 and (-9.8, 0, 0) a roll of +90.
// The vectors around 1e30, 1e-30 and 1e-45 go through the scaling.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DropEventComputeTest,
    ::testing::Values(ComputeCase{0, 0, 9.8f}, ComputeCase{0, 75, 0}, ComputeCase{3, 4, 12},
                      ComputeCase{0, 0, 150}, ComputeCase{-3, -4, -12},
                      ComputeCase{1e-3f, -2.5f, 7.25f}, ComputeCase{60, -30, 20},
                      ComputeCase{0, -75, 0}, ComputeCase{-9.8f, 0, 0},
                      ComputeCase{3e30f, 4e30f, 1e29f}, ComputeCase{3e-30f, -4e-30f, 0},
                      ComputeCase{1e-45f, 0, 0},
                      // Vectors whose results change when the products or
                      // sums are regrouped.
                      ComputeCase{89.25f, -58, 90.75f}, ComputeCase{-61, -11.5f, 115.5f},
                      ComputeCase{40, -51.5f, 40}, ComputeCase{-31, 50.5f, -53},
                      ComputeCase{17.618f, 29.451f, 4.8f},
                      ComputeCase{14.798f, -15.169f, -4.108f}));

// Known values, so that a fault shared by the code and the reference shows.
TEST(DropEventTest, KnownVectors) {
  struct Known {
    float x, y, z;
    float pitch, roll, angleTolerance;
    int32_t accelPeak, confidence;
  };
  // The rows at 50, 99.99 and 100 mark the ends of the confidence range. 99.99 gives 99.98
  // percent, which is cut to 99 and not rounded up, while its peak of 10203.06 becomes 10203.
  const Known table[] = {
      {0, 0, 9.8f, -0.0f, -0.0f, 0, 1000, 0},        {0, 75, 0, -90.0f, -0.0f, 0, 7653, 50},
      {3, 4, 12, -17.92f, -14.04f, 0.005f, 1326, 0}, {0, 0, 150, -0.0f, -0.0f, 0, 15306, 100},
      {0, 0, 100, -0.0f, -0.0f, 0, 10204, 100},      {0, 0, 99.99f, -0.0f, -0.0f, 0, 10203, 99},
      {0, 0, 50, -0.0f, -0.0f, 0, 5102, 0},
  };
  for (const Known& k : table) {
    SCOPED_TRACE(::testing::Message() << "(" << k.x << ", " << k.y << ", " << k.z << ")");
    const DropEventPayloadV2 payload = V2(k.x, k.y, k.z);
    const DropEvent event(&payload);
    ASSERT_TRUE(event.isValid);
    // A tolerance of 0 asks for equal bits. Only (3, 4, 12) has angles that are rounded in the
    // table.
    if (k.angleTolerance == 0) {
      // Exact, sign of zero included.
      EXPECT_EQ(FloatBits(event.pitchDegrees), FloatBits(k.pitch)) << event.pitchDegrees;
      EXPECT_EQ(FloatBits(event.rollDegrees), FloatBits(k.roll)) << event.rollDegrees;
    } else {
      EXPECT_NEAR(event.pitchDegrees, k.pitch, k.angleTolerance);
      EXPECT_NEAR(event.rollDegrees, k.roll, k.angleTolerance);
    }
    EXPECT_EQ(event.accelPeakMilliG, k.accelPeak);
    EXPECT_EQ(event.confidencePercentage, k.confidence);
  }
}

// Squares of these would overflow to infinity or underflow to 0 unscaled.
TEST(DropEventTest, HugeAndTinyVectorsKeepTheirAngles) {
  // At 1e-40 the components are subnormal floats with fewer significant bits, so pitch is compared
  // with a tolerance.
  for (const float unit : {1e30f, 1e-30f, 1e-40f}) {
    SCOPED_TRACE(unit);
    const DropEventPayloadV2 payload = V2(0, 3 * unit, 4 * unit);
    const DropEvent event(&payload);
    ASSERT_TRUE(event.isValid);
    EXPECT_NEAR(event.pitchDegrees, -36.87f, 0.01f);  // asin(3/5)
    // Roll can still be exact, because x is 0 and z is positive: the angle is 0 at each size,
    // turned to -0.0 by the factor -180.
    EXPECT_EQ(FloatBits(event.rollDegrees), FloatBits(-0.0f));
  }
  const DropEventPayloadV2 huge = V2(0, 3e30f, 4e30f);
  // The magnitude of 5e30 gives a peak of about 5e32 milli-g, far beyond int32_t, so it stops at
  // the maximum.
  EXPECT_EQ(DropEvent(&huge).accelPeakMilliG, kInt32Max);
  EXPECT_EQ(DropEvent(&huge).confidencePercentage, 100);
  const DropEventPayloadV2 tiny = V2(0, 3e-30f, 4e-30f);
  EXPECT_EQ(DropEvent(&tiny).accelPeakMilliG, 0);
  EXPECT_EQ(DropEvent(&tiny).confidencePercentage, 0);
}

TEST(DropEventTest, NanAndInfinityComponentsSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  const DropEventPayloadV2 with_nan = V2(nan, 1, 2);
  const DropEvent nan_event(&with_nan);
  // A NaN magnitude is not equal to 0, so the event counts as valid. The integer fields turn NaN
  // into 0, while the float angles keep it.
  EXPECT_TRUE(nan_event.isValid);
  EXPECT_EQ(nan_event.accelPeakMilliG, 0);
  EXPECT_EQ(nan_event.confidencePercentage, 0);
  EXPECT_TRUE(std::isnan(nan_event.pitchDegrees));
  EXPECT_TRUE(std::isnan(nan_event.rollDegrees));

  const DropEventPayloadV2 with_inf = V2(inf, 0, 0);
  const DropEvent inf_event(&with_inf);
  EXPECT_TRUE(inf_event.isValid);
  EXPECT_EQ(inf_event.accelPeakMilliG, kInt32Max);
  EXPECT_EQ(inf_event.confidencePercentage, 100);
  // With x infinite the magnitude is infinite too: 0 divided by it is 0, hence -0.0 for pitch. The
  // roll comes from atan2(inf, 0), a quarter turn.
  EXPECT_EQ(FloatBits(inf_event.pitchDegrees), FloatBits(-0.0f));
  EXPECT_FLOAT_EQ(inf_event.rollDegrees, -90.0f);
}

TEST(DropEventTest, ZeroMagnitudeIsInvalidAndWritesNothing) {
  LogCapture logs;
  DropEventPayloadV3 payload = DropEventPayloadV3::FromBytes(PayloadBytes(28).data());
  // Both durations are non-zero so that skipped fields can be told from computed ones. In a valid
  // event they would give a free fall of 5 ms and a soft drop flag of 4000.
  payload.freeFallDurationNs = 5000000;
  payload.impactDurationNs = 4000000;
  // Negative zero must count as zero too; its square is plain 0.
  payload.accel[1] = -0.0f;
  const DropEvent event(&payload);
  EXPECT_FALSE(event.isValid);
  EXPECT_EQ(event.softDropFlag, kInt32Min);
  EXPECT_EQ(event.freeFallDurationMs, 0);
  EXPECT_EQ(event.accelPeakMilliG, 0);
  EXPECT_EQ(event.confidencePercentage, 0);
  EXPECT_EQ(FloatBits(event.pitchDegrees), 0u);
  EXPECT_EQ(FloatBits(event.rollDegrees), 0u);
  EXPECT_EQ(logs.Count(ANDROID_LOG_ERROR, kKovaTag, kZeroMagnitude), 1u);
  // Together with the count above, this shows that the error is the only line logged under any
  // tag.
  EXPECT_EQ(logs.Lines().size(), 1u);

  // Any non-zero vector is a valid event and logs nothing.
  logs.Clear();
  // The smallest positive float, whose unscaled square would underflow to 0 and make the event
  // look invalid.
  payload.accel[2] = 1e-45f;
  EXPECT_TRUE(DropEvent(&payload).isValid);
  EXPECT_TRUE(logs.Lines().empty());
}

TEST(DropEventTest, DurationsAreTruncatedQuotientsInThirtyTwoBits) {
  struct Case {
    uint64_t ns;
    int32_t ms;
  };
  // 2999999999 ns is one short of 3000 ms and gives 2999, so there is no rounding up. In the last
  // row the upper part 0x10C6 is lost and the remaining bits read as a negative number,
  // -140462611.
  const Case table[] = {
      {0, 0},
      {999999, 0},
      {1000000, 1},
      {2999999999, 2999},
      // The quotient keeps its low 32 bits: 18446744073709 is 0x10C6F7A0B5ED.
      {std::numeric_limits<uint64_t>::max(), static_cast<int32_t>(0xF7A0B5EDu)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.ns);
    const DropEventPayloadV2 payload = V2(0, 0, 9.8f, c.ns);
    EXPECT_EQ(DropEvent(&payload).freeFallDurationMs, c.ms);
  }
}

// -------------------------------------------------------------------------
// Versions.

PayloadBytes V3Bytes(size_t size, uint64_t impact_ns) {
  // The fields written here end at byte 28. Larger sizes leave room for the later versions, whose
  // extra fields the caller fills in.
  PayloadBytes bytes(size);
  bytes.U64(0, 250000000).U64(8, impact_ns).F32(16, 0).F32(20, 0).F32(24, 9.8f);
  return bytes;
}

PayloadBytes V5Bytes(size_t size, int32_t soft_drop_flag) {
  // 12345678 ns is chosen so that the two units differ visibly: 12 in milliseconds, 12345 in
  // microseconds.
  PayloadBytes bytes = V3Bytes(size, 12345678);
  bytes.F32(28, 87.5f).I32(32, soft_drop_flag).F32(36, 0.25f).F32(40, 0.5f).I32(44, -42);
  bytes.F32(48, 1.5f).F32(52, -0.75f);
  return bytes;
}

TEST(DropEventTest, V2HasNoImpactHingeOrSoftDropFlag) {
  const DropEventPayloadV2 payload = V2(0, 0, 9.8f);
  const DropEvent event(&payload);
  EXPECT_TRUE(event.isValid);
  EXPECT_FALSE(event.hasImpactDuration);
  EXPECT_FALSE(event.hasExtendedFeatures);
  EXPECT_FALSE(event.hasAlgorithmVersion);
  EXPECT_EQ(event.softDropFlag, kInt32Min);
  // An event without a hinge angle reports exactly -360, so equality is the right check.
  EXPECT_EQ(event.hingeAngle, -360.0f);
  EXPECT_EQ(event.freeFallDurationMs, 300);
}

TEST(DropEventTest, V3AndV4CarryImpactDurationInSoftDropFlag) {
  const DropEventPayloadV3 v3 = DropEventPayloadV3::FromBytes(V3Bytes(28, 4000000).data());
  const DropEvent event3(&v3);
  EXPECT_TRUE(event3.isValid);
  EXPECT_TRUE(event3.hasImpactDuration);
  EXPECT_FALSE(event3.hasExtendedFeatures);
  EXPECT_EQ(event3.impactDurationNs, 4000000u);
  // These versions have no flag of their own, so the impact duration in microseconds takes its
  // place: 4000000 / 1000 = 4000.
  EXPECT_EQ(event3.softDropFlag, 4000);
  EXPECT_EQ(event3.hingeAngle, -360.0f);
  EXPECT_EQ(event3.impactDurationMs, 0);  // only with extended features

  PayloadBytes bytes = V3Bytes(32, 4999999);
  bytes.F32(28, -12.75f);
  const DropEventPayloadV4 v4 = DropEventPayloadV4::FromBytes(bytes.data());
  const DropEvent event4(&v4);
  EXPECT_TRUE(event4.isValid);
  // 4999999 / 1000 is 4999.999, cut to 4999.
  EXPECT_EQ(event4.softDropFlag, 4999);
  EXPECT_EQ(event4.hingeAngle, -12.75f);
  EXPECT_FALSE(event4.hasExtendedFeatures);
  EXPECT_EQ(event4.impactDurationMs, 0);
}

TEST(DropEventTest, V5AndV6CarryExtendedFeatures) {
  const DropEventPayloadV5 v5 = DropEventPayloadV5::FromBytes(V5Bytes(56, 1).data());
  const DropEvent event5(&v5);
  EXPECT_TRUE(event5.isValid);
  EXPECT_TRUE(event5.hasExtendedFeatures);
  EXPECT_FALSE(event5.hasAlgorithmVersion);
  // A flag in the payload wins over the impact duration, which would have given 12345.
  EXPECT_EQ(event5.softDropFlag, 1);
  EXPECT_EQ(event5.hingeAngle, 87.5f);
  EXPECT_EQ(event5.impactDurationMs, 12);
  EXPECT_EQ(event5.accelVariance, 0.25f);
  EXPECT_EQ(event5.accelAutocorrelation, 0.5f);
  EXPECT_EQ(event5.jerkPeak, -42);
  EXPECT_EQ(event5.jerkVariance, 1.5f);
  EXPECT_EQ(event5.jerkAutocorrelation, -0.75f);

  // A payload flag of INT32_MIN means "none": the impact duration stands in.
  const DropEventPayloadV5 no_flag = DropEventPayloadV5::FromBytes(V5Bytes(56, kInt32Min).data());
  EXPECT_EQ(DropEvent(&no_flag).softDropFlag, 12345);

  PayloadBytes bytes = V5Bytes(60, 0);
  bytes.I32(56, 7);
  const DropEventPayloadV6 v6 = DropEventPayloadV6::FromBytes(bytes.data());
  const DropEvent event6(&v6);
  EXPECT_TRUE(event6.isValid);
  EXPECT_TRUE(event6.hasExtendedFeatures);
  EXPECT_TRUE(event6.hasAlgorithmVersion);
  EXPECT_EQ(event6.algorithmVersion, 7);
  // Zero is a real flag value, not "none", so the impact duration must not replace it.
  EXPECT_EQ(event6.softDropFlag, 0);
  EXPECT_EQ(event6.impactDurationMs, 12);
}

// -------------------------------------------------------------------------
// Decoding.

TEST(DropEventPayloadTest, LayoutMatchesTheWireFormat) {
  // Each size is the plain sum of its fields: 8 + 3 * 4 = 20 for V2. A struct with normal 8-byte
  // alignment for the duration would be padded to 24, so padding would show up here.
  EXPECT_EQ(sizeof(DropEventPayloadV2), 20u);
  EXPECT_EQ(sizeof(DropEventPayloadV3), 28u);
  EXPECT_EQ(sizeof(DropEventPayloadV4), 32u);
  EXPECT_EQ(sizeof(DropEventPayloadV5), 56u);
  EXPECT_EQ(sizeof(DropEventPayloadV6), 60u);
  EXPECT_EQ(offsetof(DropEventPayloadV2, accel), 8u);
  EXPECT_EQ(offsetof(DropEventPayloadV3, accel), 16u);
  EXPECT_EQ(offsetof(DropEventPayloadV6, algorithmVersion), 56u);
}

TEST(DropEventPayloadTest, V2DecodesLittleEndianAtItsOffsets) {
  PayloadBytes bytes(20, 0xEE);
  // Each byte of the duration is different, so a wrong byte order or offset changes the result.
  // The float patterns are given as integers to control their exact bits.
  bytes.U64(0, 0x0102030405060708u).U32(8, 0x3F800001u).U32(12, 0xC0490FDBu).U32(16, 0x7FC00123u);
  const DropEventPayloadV2 payload = DropEventPayloadV2::FromBytes(bytes.data());
  EXPECT_EQ(payload.freeFallDurationNs, 0x0102030405060708u);
  EXPECT_EQ(FloatBits(payload.accel[0]), 0x3F800001u);
  EXPECT_EQ(FloatBits(payload.accel[1]), 0xC0490FDBu);
  EXPECT_EQ(FloatBits(payload.accel[2]), 0x7FC00123u);  // a NaN keeps its bits
}

TEST(DropEventPayloadTest, V3AndV4DecodeAtTheirOffsets) {
  PayloadBytes bytes(32);
  bytes.U64(0, 0x1112131415161718u).U64(8, 0x2122232425262728u);
  bytes.F32(16, 1.25f).F32(20, -2.5f).F32(24, 3.75f).F32(28, 179.5f);
  // The same buffer serves both versions: V3 stops after 28 bytes, and V4 reads the hinge angle
  // from the last four.
  const DropEventPayloadV3 v3 = DropEventPayloadV3::FromBytes(bytes.data());
  EXPECT_EQ(v3.freeFallDurationNs, 0x1112131415161718u);
  EXPECT_EQ(v3.impactDurationNs, 0x2122232425262728u);
  EXPECT_EQ(v3.accel[0], 1.25f);
  EXPECT_EQ(v3.accel[1], -2.5f);
  EXPECT_EQ(v3.accel[2], 3.75f);
  const DropEventPayloadV4 v4 = DropEventPayloadV4::FromBytes(bytes.data());
  EXPECT_EQ(v4.impactDurationNs, 0x2122232425262728u);
  EXPECT_EQ(v4.accel[2], 3.75f);
  EXPECT_EQ(v4.hingeAngle, 179.5f);
}

TEST(DropEventPayloadTest, V6DecodesTheFirstSixtyBytesOfALongerMessage) {
  // Bytes 60 to 63 keep the filler 0xAB and must not influence any field.
  PayloadBytes bytes(64, 0xAB);
  // Both durations have the top bit set, which shows that all 64 bits are kept and read as
  // unsigned.
  bytes.U64(0, 0x8000000000000001u).U64(8, 0xFFFFFFFFFFFFFFFEu);
  bytes.F32(16, 0.5f).F32(20, 1.5f).F32(24, 2.5f).F32(28, -90.0f);
  bytes.I32(32, -2).F32(36, 10.0f).F32(40, 11.0f).I32(44, 0x7FFFFFFF);
  bytes.F32(48, 12.0f).F32(52, 13.0f).I32(56, kInt32Min);
  const DropEventPayloadV6 v6 = DropEventPayloadV6::FromBytes(bytes.data());
  EXPECT_EQ(v6.freeFallDurationNs, 0x8000000000000001u);
  EXPECT_EQ(v6.impactDurationNs, 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(v6.accel[0], 0.5f);
  EXPECT_EQ(v6.accel[1], 1.5f);
  EXPECT_EQ(v6.accel[2], 2.5f);
  EXPECT_EQ(v6.hingeAngle, -90.0f);
  EXPECT_EQ(v6.softDropFlag, -2);
  EXPECT_EQ(v6.accelVariance, 10.0f);
  EXPECT_EQ(v6.accelAutocorrelation, 11.0f);
  EXPECT_EQ(v6.jerkPeak, 0x7FFFFFFF);
  EXPECT_EQ(v6.jerkVariance, 12.0f);
  EXPECT_EQ(v6.jerkAutocorrelation, 13.0f);
  EXPECT_EQ(v6.algorithmVersion, kInt32Min);

  // V5 is V6 without the last field.
  const DropEventPayloadV5 v5 = DropEventPayloadV5::FromBytes(bytes.data());
  EXPECT_EQ(v5.softDropFlag, -2);
  EXPECT_EQ(v5.jerkPeak, 0x7FFFFFFF);
  EXPECT_EQ(v5.jerkAutocorrelation, 13.0f);
}

// -------------------------------------------------------------------------

TEST(SaturatingFloatToInt32Test, TruncatesAndSaturates) {
  struct Case {
    float value;
    int32_t expected;
  };
  // The rows around 2^31 test both edges: -2147483648 fits exactly, while -2147483904, the next
  // float below it, must stop at the minimum. Fractions are cut toward zero, so -2.99 gives -2,
  // and NaN gives 0 whatever its sign.
  const Case table[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {2.99f, 2},
      {-2.99f, -2},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {2147483648.0f, kInt32Max},
      {-2147483648.0f, kInt32Min},
      {-2147483904.0f, kInt32Min},
      {1e30f, kInt32Max},
      {-1e30f, kInt32Min},
      {std::numeric_limits<float>::infinity(), kInt32Max},
      {-std::numeric_limits<float>::infinity(), kInt32Min},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : table) {
    EXPECT_EQ(SaturatingFloatToInt32(c.value), c.expected) << c.value;
  }
}

}  // namespace
