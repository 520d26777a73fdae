/*
 * Decodes the five payload layouts and derives the values that are reported from them. Each
 * FromBytes loads fields at fixed offsets, with helpers for the parts that several versions share.
 * The DropEvent constructors copy those fields and set the presence flags, then call compute()
 * last, because it reads both. compute() fills in the angles, durations, peak and confidence, and
 * marks the event valid only if the acceleration is not zero.
 */
#include "clients/drop_event.h"

#include <cmath>
#include <cstring>

#include "clients/saturating_float_to_int32.h"
#include "common/kova_log.h"
#include "common/little_endian.h"

// The derived values must come out bit for bit the same with every compiler:
// no fused multiply-add may replace the products and sums written below.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using kova::little_endian::LoadF32;
using kova::little_endian::LoadI32;
using kova::little_endian::LoadU64;

// The low 32 bits of a quotient, as the signed field that stores it.
int32_t Low32(uint64_t value) {
  // Narrowing to unsigned keeps the value modulo 2^32, and memcpy then reuses the bits as signed
  // without a value conversion. A quotient of 3000000000 is stored as -1294967296.
  const uint32_t low = static_cast<uint32_t>(value);
  int32_t stored;
  memcpy(&stored, &low, sizeof stored);
  return stored;
}

// The fields that V3 and later share, from offset 0 to 28.
template <class Payload>
void LoadCommonV3(const uint8_t* bytes, Payload* payload) {
  payload->freeFallDurationNs = LoadU64(bytes);
  payload->impactDurationNs = LoadU64(bytes + 8);
  payload->accel[0] = LoadF32(bytes + 16);
  payload->accel[1] = LoadF32(bytes + 20);
  payload->accel[2] = LoadF32(bytes + 24);
}

// The block that V5 and V6 share, bytes 28 to 55. The payload structs have no common base, hence
// the template.
template <class Payload>
void LoadExtended(const uint8_t* bytes, Payload* payload) {
  payload->hingeAngle = LoadF32(bytes + 28);
  payload->softDropFlag = LoadI32(bytes + 32);
  payload->accelVariance = LoadF32(bytes + 36);
  payload->accelAutocorrelation = LoadF32(bytes + 40);
  payload->jerkPeak = LoadI32(bytes + 44);
  payload->jerkVariance = LoadF32(bytes + 48);
  payload->jerkAutocorrelation = LoadF32(bytes + 52);
}

// Reads the array through the packed struct, so the compiler knows that its floats may be
// unaligned; a plain float pointer into the payload would lose that.
template <class Payload>
void CopyAccel(const Payload& payload, float* accel) {
  accel[0] = payload.accel[0];
  accel[1] = payload.accel[1];
  accel[2] = payload.accel[2];
}

// Must run before compute(), which tests hasExtendedFeatures and softDropFlag. The impact duration
// is not copied here; the constructors do that themselves.
template <class Payload>
void CopyExtended(const Payload& payload, DropEvent* event) {
  event->hingeAngle = payload.hingeAngle;
  event->hasExtendedFeatures = true;
  event->softDropFlag = payload.softDropFlag;
  event->accelVariance = payload.accelVariance;
  event->accelAutocorrelation = payload.accelAutocorrelation;
  event->jerkPeak = payload.jerkPeak;
  event->jerkVariance = payload.jerkVariance;
  event->jerkAutocorrelation = payload.jerkAutocorrelation;
}

// arccos(-1) in single precision, computed once.
float Pi() {
  static const float pi = acosf(-1.0f);
  return pi;
}

// sqrt(x^2 + y^2 + z^2), scaled by a power of two so that the squares
// neither overflow nor underflow.
float Magnitude(float x, float y, float z) {
  float largest = fabsf(x);
  if (fabsf(y) > largest) largest = fabsf(y);
  if (fabsf(z) > largest) largest = fabsf(z);
  float scale = 1.0f;
  // With x = 2^70 and y = z = 0, the plain square 2^140 would overflow; scaled to 2^-14, the root
  // is 2^-14 and the division restores 2^70. With x = 2^-80, the plain square would vanish and
  // compute() would take the event for one of zero magnitude.
  if (largest > 0x1p64f) {
    scale = 0x1p-84f;
  } else if (largest < 0x1p-64f) {
    scale = 0x1p84f;
  }
  const float sx = scale * x;
  const float sy = scale * y;
  const float sz = scale * z;
  return sqrtf(sx * sx + sy * sy + sz * sz) / scale;
}

}  // namespace

DropEventPayloadV2 DropEventPayloadV2::FromBytes(const uint8_t* bytes) {
  DropEventPayloadV2 payload;
  payload.freeFallDurationNs = LoadU64(bytes);
  // V2 has no impact duration, so its acceleration starts at 8 rather than 16 and LoadCommonV3
  // cannot be used.
  payload.accel[0] = LoadF32(bytes + 8);
  payload.accel[1] = LoadF32(bytes + 12);
  payload.accel[2] = LoadF32(bytes + 16);
  return payload;
}

DropEventPayloadV3 DropEventPayloadV3::FromBytes(const uint8_t* bytes) {
  DropEventPayloadV3 payload;
  LoadCommonV3(bytes, &payload);
  return payload;
}

DropEventPayloadV4 DropEventPayloadV4::FromBytes(const uint8_t* bytes) {
  DropEventPayloadV4 payload;
  LoadCommonV3(bytes, &payload);
  payload.hingeAngle = LoadF32(bytes + 28);
  return payload;
}

DropEventPayloadV5 DropEventPayloadV5::FromBytes(const uint8_t* bytes) {
  DropEventPayloadV5 payload;
  LoadCommonV3(bytes, &payload);
  LoadExtended(bytes, &payload);
  return payload;
}

DropEventPayloadV6 DropEventPayloadV6::FromBytes(const uint8_t* bytes) {
  DropEventPayloadV6 payload;
  LoadCommonV3(bytes, &payload);
  LoadExtended(bytes, &payload);
  payload.algorithmVersion = LoadI32(bytes + 56);
  return payload;
}

// Leaves hasImpactDuration false, so compute() keeps kNoSoftDropFlag, and the hinge angle stays at
// kNoHingeAngle.
DropEvent::DropEvent(const DropEventPayloadV2* payload) {
  CopyAccel(*payload, accel);
  freeFallDurationNs = payload->freeFallDurationNs;
  compute();
}

DropEvent::DropEvent(const DropEventPayloadV3* payload) {
  CopyAccel(*payload, accel);
  freeFallDurationNs = payload->freeFallDurationNs;
  // Lets compute() derive the soft drop flag from the impact duration, since this version carries
  // no flag of its own.
  hasImpactDuration = true;
  impactDurationNs = payload->impactDurationNs;
  compute();
}

DropEvent::DropEvent(const DropEventPayloadV4* payload) {
  CopyAccel(*payload, accel);
  freeFallDurationNs = payload->freeFallDurationNs;
  hasImpactDuration = true;
  impactDurationNs = payload->impactDurationNs;
  hingeAngle = payload->hingeAngle;
  compute();
}

DropEvent::DropEvent(const DropEventPayloadV5* payload) {
  CopyAccel(*payload, accel);
  freeFallDurationNs = payload->freeFallDurationNs;
  hasImpactDuration = true;
  impactDurationNs = payload->impactDurationNs;
  CopyExtended(*payload, this);
  compute();
}

DropEvent::DropEvent(const DropEventPayloadV6* payload) {
  CopyAccel(*payload, accel);
  freeFallDurationNs = payload->freeFallDurationNs;
  hasImpactDuration = true;
  impactDurationNs = payload->impactDurationNs;
  CopyExtended(*payload, this);
  hasAlgorithmVersion = true;
  algorithmVersion = payload->algorithmVersion;
  compute();
}

void DropEvent::compute() {
  const float pi = Pi();
  const float magnitude = Magnitude(accel[0], accel[1], accel[2]);
  // Leaves before the divisions by magnitude below; isValid keeps its initial false.
  if (magnitude == 0.0f) {
    KOVA_LOGE("Detected drop with magnitude of 0, ignoring.");
    return;
  }

  // Integer division discards the fraction: 1999999 ns becomes 1 ms.
  freeFallDurationMs = Low32(freeFallDurationNs / 1000000u);
  // Acceleration purely along +y gives a ratio of 1, an arcsine of pi/2 and so a pitch of about
  // -90 degrees.
  pitchDegrees = (asinf(accel[1] / magnitude) * -180.0f) / pi;
  // atan2f uses the signs of both components, so roll covers the full circle, and z = 0 needs no
  // special case.
  rollDegrees = (atan2f(accel[0], accel[2]) * -180.0f) / pi;
  // Converts metres per second squared to thousandths of g: a magnitude of 98 gives about 10000.
  accelPeakMilliG = SaturatingFloatToInt32((magnitude * 1000.0f) / 9.8f);

  // Confidence rises linearly from 0 at magnitude 50 to 100 at 100, so 75 gives 50. A magnitude of
  // 30 yields -40 and is clamped to 0; 150 yields 200 and is clamped to 100.
  const int32_t confidence = SaturatingFloatToInt32(((magnitude - 50.0f) / 50.0f) * 100.0f);
  confidencePercentage = confidence < 0 ? 0 : (confidence > 100 ? 100 : confidence);

  // Stands in for a missing flag with the impact duration in microseconds: 2500000 ns gives 2500.
  // A V5 or V6 flag is kept unless it equals the sentinel.
  if (softDropFlag == kNoSoftDropFlag && hasImpactDuration) {
    softDropFlag = Low32(impactDurationNs / 1000u);
  }
  // V3 and V4 have an impact duration too, but it shows up only in softDropFlag; their
  // impactDurationMs stays 0.
  if (hasExtendedFeatures) impactDurationMs = Low32(impactDurationNs / 1000000u);
  isValid = true;
}
