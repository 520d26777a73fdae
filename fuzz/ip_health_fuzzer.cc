// Fuzzes IpHealthClient::onNanoappMessage with any message type and bytes
// (the input format of NanoappInput in fuzz/fuzz_support.h). The client runs
// on the HAL path against the fakes of FuzzDevice, through the real reporter,
// and watches a display state file of the target's own (a regular file that
// says "On" and never signals), so the nanoapp is enabled once at start-up and
// the display never changes after that.
//
// After each input it checks what the client promises: a barometric peak
// (type 3, at least 8 bytes) gives exactly one atom 100047 whose raw values
// are the payload's and whose buckets are in 0..49 (0 at or below zero and
// for NaN, 49 at or above the upper bounds), and one info line that shows the
// atom's values; anything else gives "Unhandled nanoapp message type: %d" and
// no atom. Nothing is ever sent in response, and no other line is logged.
#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>
#include <android/log.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "clients/ip_health_client.h"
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
using Method = kova::sim::FakeContextHub::Method;
using Tag = VendorAtomValue::Tag;

constexpr uint32_t kBaroPeak = 3;
constexpr int kEnable = 1;
constexpr int32_t kEnableAtomId = 100046;
constexpr int32_t kBaroPeakAtomId = 100047;
constexpr char kKovaTag[] = "kova-nanoapp-clients";

// The client watching `path` instead of the kernel's file.
class FuzzIpHealthClient : public IpHealthClient {
 public:
  FuzzIpHealthClient(const ConstructionKey& key, std::string path)
      : IpHealthClient(key, std::move(path)) {}
  // As every owner of a listener must, before its own part goes.
  ~FuzzIpHealthClient() override { stopDisplayStatePolling(); }
};

FuzzDevice* device = nullptr;
IpHealthClient* client = nullptr;  // kept alive by the device

void CheckPeakAtom(const VendorAtom& atom, const Bytes& payload, const LogRecorder::Taken& taken) {
  KOVA_FUZZ_CHECK(atom.atomId == kBaroPeakAtomId);
  KOVA_FUZZ_CHECK(atom.reverseDomainName.empty());
  KOVA_FUZZ_CHECK(atom.values.size() == 4);
  KOVA_FUZZ_CHECK(!atom.valuesAnnotations.has_value() && !atom.atomAnnotations.has_value());
  KOVA_FUZZ_CHECK(atom.values[0].getTag() == Tag::floatValue);
  KOVA_FUZZ_CHECK(atom.values[1].getTag() == Tag::intValue);
  KOVA_FUZZ_CHECK(atom.values[2].getTag() == Tag::floatValue);
  KOVA_FUZZ_CHECK(atom.values[3].getTag() == Tag::intValue);
  const float magnitude = atom.values[0].get<VendorAtomValue::floatValue>();
  const int magnitudeBucket = atom.values[1].get<VendorAtomValue::intValue>();
  const float duration = atom.values[2].get<VendorAtomValue::floatValue>();
  const int durationBucket = atom.values[3].get<VendorAtomValue::intValue>();

  // Raw values pass through unclamped.
  KOVA_FUZZ_CHECK(SameFloat(magnitude, LoadF32(payload.data())));
  KOVA_FUZZ_CHECK(SameFloat(duration, LoadF32(payload.data() + 4)));

  const int last = IpHealthClient::kBucketCount - 1;
  KOVA_FUZZ_CHECK(magnitudeBucket >= 0 && magnitudeBucket <= last);
  KOVA_FUZZ_CHECK(durationBucket >= 0 && durationBucket <= last);
  if (std::isnan(magnitude) || magnitude <= 0.0f) KOVA_FUZZ_CHECK(magnitudeBucket == 0);
  if (magnitude >= 5.0f) KOVA_FUZZ_CHECK(magnitudeBucket == last);
  if (std::isnan(duration) || duration <= 0.0f) KOVA_FUZZ_CHECK(durationBucket == 0);
  if (duration >= 650.0f) KOVA_FUZZ_CHECK(durationBucket == last);

  CheckLines(taken, {{ANDROID_LOG_INFO, kKovaTag,
                      Format("Barometric peak detected: magnitude = %f hPa (bucket: %d), "
                             "duration = %f ms (bucket: %d).",
                             static_cast<double>(magnitude), magnitudeBucket,
                             static_cast<double>(duration), durationBucket)}});
}

// --- Seeds: peaks encoded from the payload table, the edges, other types.

Bytes Peak(float magnitudeHpa, float durationMs, size_t size = IpHealthClient::BaroPeak::kSize) {
  const PayloadValues values = {{"magnitude_hpa", FieldValue::Float(magnitudeHpa)},
                                {"duration_ms", FieldValue::Float(durationMs)}};
  KOVA_FUZZ_CHECK(TablePayload("ip_health", 1, values).size() == IpHealthClient::BaroPeak::kSize);
  return TablePayload("ip_health", 1, values, size, 0xEE);
}

std::vector<Bytes> Seeds() {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  std::vector<Bytes> seeds;
  for (const auto& [magnitude, duration] : std::vector<std::pair<float, float>>{
           {1.0f, 100.0f},
           {0.1f, 50.0f},
           {4.9f, 649.0f},
           {5.0f, 650.0f},
           {10.0f, 1000.0f},
           {-1.0f, -5.0f},
           {0.0f, 10.0f},
           {kNan, kNan},
           {kInf, -kInf},
           {std::numeric_limits<float>::denorm_min(), 3e38f},
       }) {
    seeds.push_back(NanoappInput::Encode(kBaroPeak, Peak(magnitude, duration)));
  }
  seeds.push_back(NanoappInput::Encode(kBaroPeak, Peak(2.0f, 200.0f, 16)));
  seeds.push_back(NanoappInput::Encode(kBaroPeak, Bytes(7, 0x3F)));
  for (uint32_t type : {0u, 1u, 2u, 4u, 0xEFu, 0xF0u, 0x80000000u, 0xFFFFFFFFu}) {
    seeds.push_back(NanoappInput::Encode(type, Peak(1.0f, 100.0f)));
  }
  return seeds;
}

// A display state file of this process's own that says "On"; its name is
// removed once the polling thread has it open.
std::string MakeDisplayStateFile() {
  char path[] = "/tmp/kova-fuzz-display-XXXXXX";
  const int fd = mkstemp(path);
  KOVA_FUZZ_CHECK(fd >= 0);
  KOVA_FUZZ_CHECK(write(fd, "On\n", 3) == 3);
  close(fd);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  device = &FuzzDevice::Create(IpHealthClient::kNanoappId, IpHealthClient::kHostEndpointId);
  kova::fuzz::WriteSeedsIfAsked("ip_health", Seeds());
  const std::string path = MakeDisplayStateFile();
  const android::sp<FuzzIpHealthClient> created = NanoappClient::Make<FuzzIpHealthClient>(path);
  KOVA_FUZZ_CHECK(created->ConnectToNanoapp());
  client = created.get();
  device->Keep(created);
  // The nanoapp found, the polling thread reads "On" and enables it.
  device->WaitForSent(kEnable, 1);
  const std::vector<VendorAtom> enabled = device->TakeAtoms(1);
  KOVA_FUZZ_CHECK(enabled[0].atomId == kEnableAtomId);
  unlink(path.c_str());
  device->Settle(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NanoappInput input;
  if (size > kova::fuzz::kMaxFrameSize || !input.Parse(data, size)) return 0;

  client->onNanoappMessage(input.type, input.payload);
  const LogRecorder::Taken taken = LogRecorder::Take();

  if (input.type == kBaroPeak && input.payload.size() >= IpHealthClient::BaroPeak::kSize) {
    CheckPeakAtom(device->TakeAtoms(1).at(0), input.payload, taken);
  } else {
    CheckLines(taken,
               {{ANDROID_LOG_ERROR, kKovaTag,
                 Format("Unhandled nanoapp message type: %d", static_cast<int>(input.type))}});
    device->TakeAtoms(0);
  }
  // Peaks are only reported; the display, which alone moves the nanoapp's
  // state, does not change.
  KOVA_FUZZ_CHECK(device->hub().CallsOf(Method::kSendMessageToHub).empty());
  return 0;
}
