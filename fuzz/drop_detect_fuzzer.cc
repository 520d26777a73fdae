// Fuzzes DropDetectClient::onNanoappMessage with any message type and bytes
// (the input format of NanoappInput in fuzz/fuzz_support.h). The client runs
// on the HAL path against the fakes of FuzzDevice, through the real reporter.
//
// After each input it checks what the client promises: types 2 and 4 give
// their info line; a drop event shorter than its version gives nothing; one
// whose acceleration is the zero vector gives the error line and no atom;
// every other drop event gives exactly one atom 100031 of 17 values of the
// right types, with the fixed values, the defaults of its version, the
// payload's pass-through fields, a confidence of 0 to 100, angles in range,
// and log lines that show the atom's own values in the right order; any other
// type gives "Unhandled nanoapp message type: %d". Nothing is ever sent in
// response, and no other line is logged.
#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>
#include <android/log.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clients/drop_detect_client.h"
#include "clients/drop_event.h"
#include "common/little_endian.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_recorder.h"
#include "fuzz/payload_seeds.h"

namespace {

using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;
using kova::fuzz::Bytes;
using kova::fuzz::CheckLines;
using kova::fuzz::FieldValue;
using kova::fuzz::Format;
using kova::fuzz::FuzzDevice;
using kova::fuzz::LogLine;
using kova::fuzz::LogRecorder;
using kova::fuzz::NanoappInput;
using kova::fuzz::PayloadValues;
using kova::fuzz::SameFloat;
using kova::fuzz::TablePayload;
using kova::little_endian::LoadF32;
using kova::little_endian::LoadI32;
using kova::little_endian::LoadU32;
using kova::little_endian::LoadU64;
using Method = kova::sim::FakeContextHub::Method;
using Tag = VendorAtomValue::Tag;

constexpr int kEnable = 1;
constexpr int32_t kDropAtomId = 100031;
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr char kKovaTag[] = "kova-nanoapp-clients";
constexpr char kZeroMagnitudeLine[] = "Detected drop with magnitude of 0, ignoring.";

// What each drop event version carries.
struct Version {
  uint32_t type;
  size_t size;
  size_t accelOffset;
  bool hasHinge;      // V4 and later
  bool extended;      // V5, V6
  bool hasAlgorithm;  // V6
};

constexpr Version kVersions[] = {
    {6, DropEventPayloadV2::kSize, 8, false, false, false},
    {7, DropEventPayloadV3::kSize, 16, false, false, false},
    {8, DropEventPayloadV4::kSize, 16, true, false, false},
    {9, DropEventPayloadV5::kSize, 16, true, true, false},
    {10, DropEventPayloadV6::kSize, 16, true, true, true},
};

const Version* FindVersion(uint32_t type) {
  for (const Version& version : kVersions) {
    if (version.type == type) return &version;
  }
  return nullptr;
}

FuzzDevice* device = nullptr;
DropDetectClient* client = nullptr;  // kept alive by the device

LogLine Info(std::string text) { return {ANDROID_LOG_INFO, kKovaTag, std::move(text)}; }
LogLine Error(std::string text) { return {ANDROID_LOG_ERROR, kKovaTag, std::move(text)}; }

int32_t Int(const VendorAtom& atom, size_t index) {
  return atom.values[index].get<VendorAtomValue::intValue>();
}
float Float(const VendorAtom& atom, size_t index) {
  return atom.values[index].get<VendorAtomValue::floatValue>();
}
double Double(const VendorAtom& atom, size_t index) { return Float(atom, index); }

// The atom's id, its 17 values' types, and no annotations.
void CheckDropAtomShape(const VendorAtom& atom) {
  static const Tag kTags[17] = {Tag::intValue,   Tag::intValue,   Tag::intValue,   Tag::floatValue,
                                Tag::floatValue, Tag::intValue,   Tag::boolValue,  Tag::intValue,
                                Tag::intValue,   Tag::intValue,   Tag::intValue,   Tag::intValue,
                                Tag::floatValue, Tag::floatValue, Tag::floatValue, Tag::floatValue,
                                Tag::intValue};
  KOVA_FUZZ_CHECK(atom.atomId == kDropAtomId);
  KOVA_FUZZ_CHECK(atom.reverseDomainName.empty());
  KOVA_FUZZ_CHECK(atom.values.size() == 17);
  KOVA_FUZZ_CHECK(!atom.valuesAnnotations.has_value() && !atom.atomAnnotations.has_value());
  for (size_t i = 0; i < 17; ++i) KOVA_FUZZ_CHECK(atom.values[i].getTag() == kTags[i]);
}

// The values every version carries: the fixed ones, confidence, magnitude,
// angles, free fall, and the defaults a version without the field reports.
void CheckDropCoreValues(const VendorAtom& atom, const Version& version, const Bytes& payload) {
  // Values 6 to 8 are fixed.
  KOVA_FUZZ_CHECK(Int(atom, 5) == 0);
  KOVA_FUZZ_CHECK(!atom.values[6].get<VendorAtomValue::boolValue>());
  KOVA_FUZZ_CHECK(Int(atom, 7) == 0);

  const int32_t confidence = Int(atom, 0);
  KOVA_FUZZ_CHECK(confidence >= 0 && confidence <= 100);
  KOVA_FUZZ_CHECK(Int(atom, 1) >= 0);  // a magnitude is never negative
  const float pitch = Float(atom, 3);
  const float roll = Float(atom, 4);
  KOVA_FUZZ_CHECK(std::isnan(pitch) || std::fabs(pitch) <= 90.001f);
  KOVA_FUZZ_CHECK(std::isnan(roll) || std::fabs(roll) <= 180.001f);
  // Whole milliseconds of free fall, the quotient's low 32 bits.
  const uint32_t freeFallMs = static_cast<uint32_t>(LoadU64(payload.data()) / 1000000);
  KOVA_FUZZ_CHECK(Int(atom, 2) == static_cast<int32_t>(freeFallMs));

  if (version.type == 6) KOVA_FUZZ_CHECK(Int(atom, 8) == kInt32Min);
  if (!version.hasHinge) KOVA_FUZZ_CHECK(Int(atom, 9) == -360);
}

// An extended payload's fields copied into values 8 to 16; a short one's
// defaults in their place.
void CheckDropExtendedValues(const VendorAtom& atom, const Version& version, const Bytes& payload) {
  if (version.extended) {
    const int32_t softDropFlag = LoadI32(&payload[32]);
    if (softDropFlag != kInt32Min) KOVA_FUZZ_CHECK(Int(atom, 8) == softDropFlag);
    KOVA_FUZZ_CHECK(Int(atom, 11) == LoadI32(&payload[44]));
    const auto payloadFloat = [&payload](size_t offset) { return LoadF32(&payload[offset]); };
    KOVA_FUZZ_CHECK(SameFloat(Float(atom, 12), payloadFloat(36)));  // accel variance
    KOVA_FUZZ_CHECK(SameFloat(Float(atom, 13), payloadFloat(48)));  // jerk variance
    KOVA_FUZZ_CHECK(SameFloat(Float(atom, 14), payloadFloat(40)));  // accel autocorrelation
    KOVA_FUZZ_CHECK(SameFloat(Float(atom, 15), payloadFloat(52)));  // jerk autocorrelation
    KOVA_FUZZ_CHECK(Int(atom, 16) == (version.hasAlgorithm ? LoadI32(&payload[56]) : 0));
  } else {
    KOVA_FUZZ_CHECK(Int(atom, 10) == 0 && Int(atom, 11) == 0 && Int(atom, 16) == 0);
    KOVA_FUZZ_CHECK(SameFloat(Float(atom, 12), -1.0f));
    for (size_t i = 13; i <= 15; ++i) KOVA_FUZZ_CHECK(SameFloat(Float(atom, i), 0.0f));
  }
}

// The log shows the atom's values, in the log's own order.
std::vector<LogLine> DropLogLines(const VendorAtom& atom, const Version& version) {
  std::vector<LogLine> lines = {
      Info(Format(" - confidence_percentage: %d", Int(atom, 0))),
      Info(Format(" - accel_peak: %d milli-g", Int(atom, 1))),
      Info(Format(" - freeFallDuration: %d ms", Int(atom, 2))),
      Info(Format(" - pitch: %f degrees", Double(atom, 3))),
      Info(Format(" - roll: %f degrees", Double(atom, 4))),
      Info(Format(" - soft drop flag: %d", Int(atom, 8))),
      Info(Format(" - hinge angle: %d degrees", Int(atom, 9))),
  };
  if (version.extended) {
    if (version.hasAlgorithm) {
      lines.push_back(Info(Format(" - algorithm version: %d", Int(atom, 16))));
    }
    lines.push_back(Info(Format(" - impact duration : %d ms", Int(atom, 10))));
    lines.push_back(Info(Format(" - accel variance: %f", Double(atom, 12))));
    lines.push_back(Info(Format(" - accel autocorrelation: %f", Double(atom, 14))));
    lines.push_back(Info(Format(" - jerk_peak: %d milli-g-millis", Int(atom, 11))));
    lines.push_back(Info(Format(" - jerk variance: %f", Double(atom, 13))));
    lines.push_back(Info(Format(" - jerk autocorrelation: %f", Double(atom, 15))));
  }
  return lines;
}

void CheckDropAtom(const VendorAtom& atom, const Version& version, const Bytes& payload,
                   const LogRecorder::Taken& taken) {
  CheckDropAtomShape(atom);
  CheckDropCoreValues(atom, version, payload);
  CheckDropExtendedValues(atom, version, payload);
  CheckLines(taken, DropLogLines(atom, version));
}

// --- Seeds: every version encoded from its payload table, and the edges.

Bytes V2(float x, float y, float z, uint64_t freeFallNs = 300000000) {
  const Bytes p = TablePayload(
      "drop_detect", 2,
      {{"free_fall_ns", FieldValue::Unsigned(freeFallNs)}, {"accel", FieldValue::Floats(x, y, z)}});
  KOVA_FUZZ_CHECK(p.size() == DropEventPayloadV2::kSize);
  return p;
}

PayloadValues V3Values(float x, float y, float z, uint64_t impactNs) {
  return {{"free_fall_ns", FieldValue::Unsigned(250000000)},
          {"impact_ns", FieldValue::Unsigned(impactNs)},
          {"accel", FieldValue::Floats(x, y, z)}};
}

Bytes V3(float x, float y, float z, uint64_t impactNs) {
  const Bytes p = TablePayload("drop_detect", 3, V3Values(x, y, z, impactNs));
  KOVA_FUZZ_CHECK(p.size() == DropEventPayloadV3::kSize);
  return p;
}

Bytes V4(float x, float y, float z, float hinge) {
  PayloadValues values = V3Values(x, y, z, 4000000);
  values["hinge"] = FieldValue::Float(hinge);
  const Bytes p = TablePayload("drop_detect", 4, values);
  KOVA_FUZZ_CHECK(p.size() == DropEventPayloadV4::kSize);
  return p;
}

PayloadValues V5Values(float x, float y, float z, int32_t softDropFlag) {
  PayloadValues values = V3Values(x, y, z, 12345678);
  values["hinge"] = FieldValue::Float(87.5f);
  values["soft_drop"] = FieldValue::Signed(softDropFlag);
  values["accel_variance"] = FieldValue::Float(0.25f);
  values["accel_autocorrelation"] = FieldValue::Float(0.5f);
  values["jerk_peak"] = FieldValue::Signed(-42);
  values["jerk_variance"] = FieldValue::Float(1.5f);
  values["jerk_autocorrelation"] = FieldValue::Float(-0.75f);
  return values;
}

Bytes V5(float x, float y, float z, int32_t softDropFlag) {
  const Bytes p = TablePayload("drop_detect", 5, V5Values(x, y, z, softDropFlag));
  KOVA_FUZZ_CHECK(p.size() == DropEventPayloadV5::kSize);
  return p;
}

Bytes V6(float x, float y, float z, int32_t softDropFlag, int32_t algorithm, size_t size = 0) {
  PayloadValues values = V5Values(x, y, z, softDropFlag);
  values["algorithm"] = FieldValue::Signed(algorithm);
  Bytes p = TablePayload("drop_detect", 6, values);
  KOVA_FUZZ_CHECK(p.size() == DropEventPayloadV6::kSize);
  if (size != 0) p.resize(size, 0xA5);
  return p;
}

std::vector<Bytes> Seeds() {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const float kTiny = std::numeric_limits<float>::denorm_min();
  std::vector<Bytes> seeds = {
      NanoappInput::Encode(6, V2(0, 0, 9.8f)),
      NanoappInput::Encode(6, V2(0, 0, 0)),
      NanoappInput::Encode(6, V2(0, 150, 0)),
      NanoappInput::Encode(6, V2(3, 4, 12, 999999)),
      NanoappInput::Encode(6, V2(kNan, 1, 1)),
      NanoappInput::Encode(6, V2(kInf, -kInf, 1)),
      NanoappInput::Encode(6, V2(kTiny, 0, -kTiny)),
      NanoappInput::Encode(6, V2(3e38f, 3e38f, 3e38f, UINT64_MAX)),
      NanoappInput::Encode(7, V3(0, 75, 0, 4000000)),
      NanoappInput::Encode(7, V3(-0.0f, 0, 0, 1)),
      NanoappInput::Encode(8, V4(3, 4, 12, 87.5f)),
      NanoappInput::Encode(8, V4(1, 2, 3, 3e9f)),
      NanoappInput::Encode(9, V5(0, 0, 9.8f, 1)),
      NanoappInput::Encode(9, V5(0, 0, 9.8f, kInt32Min)),
      NanoappInput::Encode(10, V6(0, 0, 9.8f, 0, 3)),
      NanoappInput::Encode(10, V6(10, -60, 80, kInt32Min, -1, 64)),
      NanoappInput::Encode(6, Bytes(19, 0x11)),
      NanoappInput::Encode(10, Bytes(59, 0x22)),
      NanoappInput::Encode(2, {}),
      NanoappInput::Encode(4, {1, 2, 3}),
  };
  for (uint32_t type : {0u, 3u, 5u, 11u, 0xEFu, 0xF0u, 0x80000000u, 0xFFFFFFFFu}) {
    seeds.push_back(NanoappInput::Encode(type, V2(0, 0, 9.8f)));
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  device = &FuzzDevice::Create(DropDetectClient::kNanoappId, DropDetectClient::kHostEndpointId);
  kova::fuzz::WriteSeedsIfAsked("drop_detect", Seeds());
  const android::sp<DropDetectClient> created = DropDetectClient::create();
  KOVA_FUZZ_CHECK(created != nullptr);
  client = created.get();
  device->Keep(created);
  device->WaitForSent(kEnable, 1);  // on the HAL path, with the nanoapp found
  device->Settle(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NanoappInput input;
  if (size > kova::fuzz::kMaxFrameSize || !input.Parse(data, size)) return 0;

  client->onNanoappMessage(input.type, input.payload);
  const LogRecorder::Taken taken = LogRecorder::Take();

  const Version* version = FindVersion(input.type);
  if (input.type == 2 || input.type == 4) {
    CheckLines(taken, {Info(input.type == 2 ? "drop_detect nanoapp enabled."
                                            : "drop_detect nanoapp disabled.")});
    device->TakeAtoms(0);
  } else if (version == nullptr) {
    CheckLines(taken,
               {Error(Format("Unhandled nanoapp message type: %d", static_cast<int>(input.type)))});
    device->TakeAtoms(0);
  } else if (input.payload.size() < version->size) {
    CheckLines(taken, {});
    device->TakeAtoms(0);
  } else {
    bool zero = true;  // every component +0 or -0
    for (size_t i = 0; i < 3; ++i) {
      const uint32_t bits = LoadU32(&input.payload[version->accelOffset + 4 * i]);
      zero = zero && (bits & 0x7FFFFFFFu) == 0;
    }
    if (zero) {
      CheckLines(taken, {Error(kZeroMagnitudeLine)});
      device->TakeAtoms(0);
    } else {
      CheckDropAtom(device->TakeAtoms(1).at(0), *version, input.payload, taken);
    }
  }
  // The client never answers a message.
  KOVA_FUZZ_CHECK(device->hub().CallsOf(Method::kSendMessageToHub).empty());
  return 0;
}
