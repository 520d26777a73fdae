// The drop_detect nanoapp's drop reports: the five payload versions as they
// travel (packed, little-endian) with a decoder from bytes each, and
// DropEvent, the decoded event with its derived magnitude, confidence and
// angles.
//
// DropEvent is a value type built on the caller's stack for one message; it
// shares nothing, so any thread may build one. The payload decoders read
// exactly kSize bytes, which the caller must have checked are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

struct __attribute__((packed)) DropEventPayloadV2 {
  static constexpr size_t kSize = 20;
  // REQUIRES: `bytes` holds at least kSize bytes.
  static DropEventPayloadV2 FromBytes(const uint8_t* bytes);

  uint64_t freeFallDurationNs;  // offset 0
  float accel[3];               // offset 8, metres per second squared
};

struct __attribute__((packed)) DropEventPayloadV3 {
  static constexpr size_t kSize = 28;
  // REQUIRES: `bytes` holds at least kSize bytes.
  static DropEventPayloadV3 FromBytes(const uint8_t* bytes);

  uint64_t freeFallDurationNs;  // offset 0
  uint64_t impactDurationNs;    // offset 8
  float accel[3];               // offset 16
};

struct __attribute__((packed)) DropEventPayloadV4 {
  static constexpr size_t kSize = 32;
  // REQUIRES: `bytes` holds at least kSize bytes.
  static DropEventPayloadV4 FromBytes(const uint8_t* bytes);

  uint64_t freeFallDurationNs;  // offset 0
  uint64_t impactDurationNs;    // offset 8
  float accel[3];               // offset 16
  float hingeAngle;             // offset 28, degrees
};

struct __attribute__((packed)) DropEventPayloadV5 {
  static constexpr size_t kSize = 56;
  // REQUIRES: `bytes` holds at least kSize bytes.
  static DropEventPayloadV5 FromBytes(const uint8_t* bytes);

  uint64_t freeFallDurationNs;  // offset 0
  uint64_t impactDurationNs;    // offset 8
  float accel[3];               // offset 16
  float hingeAngle;             // offset 28
  int32_t softDropFlag;         // offset 32
  float accelVariance;          // offset 36
  float accelAutocorrelation;   // offset 40
  int32_t jerkPeak;             // offset 44, milli-g-millis
  float jerkVariance;           // offset 48
  float jerkAutocorrelation;    // offset 52
};

struct __attribute__((packed)) DropEventPayloadV6 {
  static constexpr size_t kSize = 60;
  // REQUIRES: `bytes` holds at least kSize bytes.
  static DropEventPayloadV6 FromBytes(const uint8_t* bytes);

  uint64_t freeFallDurationNs;  // offset 0
  uint64_t impactDurationNs;    // offset 8
  float accel[3];               // offset 16
  float hingeAngle;             // offset 28
  int32_t softDropFlag;         // offset 32
  float accelVariance;          // offset 36
  float accelAutocorrelation;   // offset 40
  int32_t jerkPeak;             // offset 44
  float jerkVariance;           // offset 48
  float jerkAutocorrelation;    // offset 52
  int32_t algorithmVersion;     // offset 56
};

static_assert(sizeof(DropEventPayloadV2) == DropEventPayloadV2::kSize);
static_assert(sizeof(DropEventPayloadV3) == DropEventPayloadV3::kSize);
static_assert(sizeof(DropEventPayloadV4) == DropEventPayloadV4::kSize);
static_assert(sizeof(DropEventPayloadV5) == DropEventPayloadV5::kSize);
static_assert(sizeof(DropEventPayloadV6) == DropEventPayloadV6::kSize);

struct DropEvent {
  // Each copies its version's fields, sets the presence flags and defaults,
  // then calls compute().
  explicit DropEvent(const DropEventPayloadV2* payload);
  explicit DropEvent(const DropEventPayloadV3* payload);
  explicit DropEvent(const DropEventPayloadV4* payload);
  explicit DropEvent(const DropEventPayloadV5* payload);
  explicit DropEvent(const DropEventPayloadV6* payload);

  // Derives the computed fields in single precision and sets isValid; leaves
  // them all untouched (and isValid false) for a magnitude of 0.
  void compute();

  // The hinge angle of events that carry none.
  static constexpr float kNoHingeAngle = -360.0f;
  // The soft drop flag of events that carry none.
  static constexpr int32_t kNoSoftDropFlag = std::numeric_limits<int32_t>::min();

  // Fields that a version does not carry are 0 (never read for that version).
  float accel[3] = {0.0f, 0.0f, 0.0f};
  uint64_t freeFallDurationNs = 0;
  bool hasImpactDuration = false;
  uint64_t impactDurationNs = 0;
  float hingeAngle = kNoHingeAngle;
  bool hasExtendedFeatures = false;
  int32_t softDropFlag = kNoSoftDropFlag;
  float accelVariance = 0.0f;
  float accelAutocorrelation = 0.0f;
  int32_t jerkPeak = 0;
  float jerkVariance = 0.0f;
  float jerkAutocorrelation = 0.0f;
  // Computed.
  int32_t confidencePercentage = 0;
  int32_t accelPeakMilliG = 0;
  int32_t freeFallDurationMs = 0;
  float pitchDegrees = 0.0f;
  float rollDegrees = 0.0f;
  int32_t impactDurationMs = 0;  // only with extended features
  bool hasAlgorithmVersion = false;
  int32_t algorithmVersion = 0;
  bool isValid = false;
};
