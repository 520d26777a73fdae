// Fuzzes StructuralHealthClient::onNanoappMessage with any message type and
// bytes (the input format of NanoappInput in fuzz/fuzz_support.h). The client
// runs on the HAL path against the fakes of FuzzDevice; at start-up it enables
// the aggregation and its poller flushes once (the next flush is 12 hours
// away).
//
// The client expects no message: after each input exactly one line "SH: Do
// not expect any message from nanoapp." is logged, nothing is sent and no
// atom is reported.
#include <android/log.h>

#include <cstdint>
#include <vector>

#include "clients/structural_health_client.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_recorder.h"

namespace {

using kova::fuzz::Bytes;
using kova::fuzz::FuzzDevice;
using kova::fuzz::LogRecorder;
using kova::fuzz::NanoappInput;
using kova::fuzz::PayloadBytes;
using Method = kova::sim::FakeContextHub::Method;

constexpr uint64_t kNanoappId = 0x5A656E7472001059;
constexpr char16_t kHostEndpointId = 4;
constexpr int kEnableAggregation = 1;
constexpr int kFlushAggregation = 3;

FuzzDevice* device = nullptr;
StructuralHealthClient* client = nullptr;  // kept alive by the device

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 0xEFu, 0xF0u, 0x80000000u, 0xFFFFFFFFu}) {
    seeds.push_back(NanoappInput::Encode(type, {}));
  }
  seeds.push_back(NanoappInput::Encode(2, PayloadBytes().U32(1).F32(0.5f).U64(3).bytes()));
  seeds.push_back(NanoappInput::Encode(5, Bytes(64, 0xFF)));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  device = &FuzzDevice::Create(kNanoappId, kHostEndpointId);
  kova::fuzz::WriteSeedsIfAsked("structural_health", Seeds());
  const android::sp<StructuralHealthClient> created = StructuralHealthClient::create();
  KOVA_FUZZ_CHECK(created != nullptr);
  client = created.get();
  device->Keep(created);
  // On the HAL path, with the nanoapp found: ENABLE, then the poller's flush.
  device->WaitForSent(kEnableAggregation, 1);
  device->WaitForSent(kFlushAggregation, 1);
  device->Settle(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NanoappInput input;
  if (size > kova::fuzz::kMaxFrameSize || !input.Parse(data, size)) return 0;

  client->onNanoappMessage(input.type, input.payload);
  kova::fuzz::CheckLines(LogRecorder::Take(), {{ANDROID_LOG_ERROR, "kova-nanoapp-clients",
                                                "SH: Do not expect any message from nanoapp."}});
  device->TakeAtoms(0);
  KOVA_FUZZ_CHECK(device->hub().CallsOf(Method::kSendMessageToHub).empty());
  return 0;
}
