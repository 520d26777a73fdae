// Fuzzes MotionStateDetectClient::onNanoappMessage with any message type and
// bytes. The client runs on the HAL path against the fakes of FuzzDevice,
// through the real reporter, with its time from the target: a boot clock that
// each input moves forward, and re-enable waits of one real millisecond per
// hour asked for (so at most 24 ms for a whole window), so that no task waits
// long and superseded ones end at once.
//
// Input: the message type as in NanoappInput (fuzz/fuzz_support.h), then one
// byte of time that passes before the message (that many 10-minute steps, up
// to 42.5 hours), then the payload. The clock is kept within 10,000 hours of
// its start: past that it goes back to the start and the nanoapp reports the
// feature enabled (type 3), which starts a new window, before the input.
//
// The client keeps its window and count across inputs; the target follows
// the window from the client's own messages and checks after each input:
//  - type 2 and 3 give their info line; type 2 with less than 1 ms of the
//    window left sends ENABLE at once;
//  - an event under 16 bytes gives "Message size is less than expected";
//  - an event after the window's end first gives the debug line of a new
//    window (and only then); it gives exactly one atom 100248 with the state
//    value annotated, the payload's detail and wake-ups, and its state, or 0
//    exactly when its wake-ups bring the window's count to the limit of 64,
//    which also gives the warning and exactly one DISABLE;
//  - any other type gives "Unrecognized nanoapp message type: %d";
//  - no other line is logged and, every 256 inputs, the re-enable tasks
//    have not piled up (the process has at most 64 threads more than at
//    start).
#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>
#include <android-base/no_destructor.h>
#include <android/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "clients/motion_state_detect_client.h"
#include "common/clock.h"
#include "common/little_endian.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_recorder.h"
#include "fuzz/payload_seeds.h"

namespace {

using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;
using android::base::boot_clock;
using kova::fuzz::Bytes;
using kova::fuzz::CheckLines;
using kova::fuzz::FieldValue;
using kova::fuzz::Format;
using kova::fuzz::FuzzDevice;
using kova::fuzz::LogLine;
using kova::fuzz::LogRecorder;
using kova::fuzz::NanoappInput;
using kova::fuzz::PayloadValues;
using kova::fuzz::TablePayload;
using kova::little_endian::LoadI32;
using kova::little_endian::LoadI64;
using kova::little_endian::LoadU32;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using Tag = VendorAtomValue::Tag;

constexpr uint64_t kNanoappId = 0x5A656E747200101B;
constexpr char16_t kHostEndpointId = 3;
constexpr uint32_t kDisabled = 2;
constexpr uint32_t kEnabled = 3;
constexpr uint32_t kEvent = 4;
constexpr size_t kEventSize = 16;
constexpr int kEnable = 0;
constexpr int kDisable = 1;
constexpr int32_t kMotionStateAtomId = 100248;
constexpr uint32_t kLimit = 64;
constexpr hours kWindow{24};
constexpr char kKovaTag[] = "kova-nanoapp-clients";

constexpr minutes kClockStep{10};
constexpr boot_clock::time_point kClockStart{std::chrono::seconds(5000)};
constexpr hours kClockSpan{10000};
// Re-enable tasks end within 25 ms, superseded ones at once, so only the
// tasks of the last few milliseconds' messages may still run; tasks that
// piled up would pass this after as many feature-disabled messages.
constexpr int kExtraThreads = 64;
constexpr uint64_t kThreadCheckInterval = 256;

// The client's boot clock; read on the target's thread only.
std::atomic<int64_t> clockNs{kClockStart.time_since_epoch().count()};
boot_clock::time_point Now() { return boot_clock::time_point(nanoseconds(clockNs.load())); }

// The client's clock: its boot clock is the target's, and a re-enable task
// really waits one millisecond per hour of its wait (at most 25 ms).
class FuzzClock final : public kova::Clock {
 public:
  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }
  BootTime BootNow() override { return Now(); }

 protected:
  bool Wait(port::CondVar* cv, port::Mutex* mu, SteadyTime deadline,
            const std::function<bool()>& done) override REQUIRES(mu) {
    const SteadyTime now = SteadyNow();
    const auto real = std::min<std::chrono::steady_clock::duration>(
        std::chrono::duration_cast<nanoseconds>(deadline - now) / 3600, milliseconds(25));
    return cv->WaitUntil(mu, now + real, done);
  }
};

class FuzzMotionClient : public MotionStateDetectClient {
 public:
  explicit FuzzMotionClient(const ConstructionKey& key) : MotionStateDetectClient(key, Clock()) {}

 private:
  static kova::Clock* Clock() {
    static android::base::NoDestructor<FuzzClock> clock;
    return clock.get();
  }
};

FuzzDevice* device = nullptr;
MotionStateDetectClient* client = nullptr;  // kept alive by the device
int startThreads = 0;
uint64_t inputs = 0;

// The window as the client's messages show it.
boot_clock::time_point windowEnd{};  // none yet: the first event starts one
uint32_t windowCount = 0;

LogLine Line(int priority, std::string text) { return {priority, kKovaTag, std::move(text)}; }

void StartWindow() {
  windowEnd = Now() + kWindow;
  windowCount = 0;
}

// The nanoapp reports the feature enabled.
void Enabled() {
  client->onNanoappMessage(kEnabled, {});
  StartWindow();
  CheckLines(LogRecorder::Take(), {Line(ANDROID_LOG_INFO, "Motion State Metrics Feature Enabled")});
}

void CheckEvent(const Bytes& payload, const LogRecorder::Taken& taken, size_t disablesBefore) {
  const int32_t state = LoadI32(payload.data());
  const int64_t detail = LoadI64(payload.data() + 4);
  const uint32_t wakeups = LoadU32(payload.data() + 12);

  std::vector<LogLine> lines;
  if (windowEnd < Now()) {
    StartWindow();
    lines.push_back(Line(ANDROID_LOG_DEBUG, "Timer Reinitialized for Motion State Feature"));
  }
  bool limit = false;
  if (wakeups != 0) {
    windowCount = wakeups > std::numeric_limits<uint32_t>::max() - windowCount
                      ? std::numeric_limits<uint32_t>::max()
                      : windowCount + wakeups;
    limit = windowCount >= kLimit;
  }
  if (limit) {
    lines.push_back(Line(ANDROID_LOG_WARN, "Daily wakeup limit reached. Disabling nanoapp."));
  }
  CheckLines(taken, lines);
  KOVA_FUZZ_CHECK(device->Sent(kDisable) == disablesBefore + (limit ? 1 : 0));

  const VendorAtom atom = device->TakeAtoms(1).at(0);
  KOVA_FUZZ_CHECK(atom.atomId == kMotionStateAtomId);
  KOVA_FUZZ_CHECK(atom.reverseDomainName.empty());
  KOVA_FUZZ_CHECK(atom.values.size() == 3);
  KOVA_FUZZ_CHECK(atom.values[0].getTag() == Tag::intValue);
  KOVA_FUZZ_CHECK(atom.values[1].getTag() == Tag::longValue);
  KOVA_FUZZ_CHECK(atom.values[2].getTag() == Tag::intValue);
  KOVA_FUZZ_CHECK(atom.values[0].get<VendorAtomValue::intValue>() == (limit ? 0 : state));
  KOVA_FUZZ_CHECK(atom.values[1].get<VendorAtomValue::longValue>() == detail);
  KOVA_FUZZ_CHECK(atom.values[2].get<VendorAtomValue::intValue>() == static_cast<int32_t>(wakeups));
  // The state value is annotated as an exclusive state.
  KOVA_FUZZ_CHECK(atom.valuesAnnotations.has_value() && atom.valuesAnnotations->size() == 1);
  const auto& annotations = atom.valuesAnnotations->front();
  KOVA_FUZZ_CHECK(annotations.has_value() && annotations->valueIndex == 0 &&
                  annotations->annotations.size() == 2);
}

// The first payload byte is how many clock steps pass before the message; a
// clock past its span starts over with the feature enabled afresh.
void AdvanceClock(NanoappInput& input) {
  uint8_t steps = 0;
  if (!input.payload.empty()) {
    steps = input.payload.front();
    input.payload.erase(input.payload.begin());
  }
  clockNs += nanoseconds(kClockStep * steps).count();
  if (Now() > kClockStart + kClockSpan) {
    clockNs = kClockStart.time_since_epoch().count();
    Enabled();
  }
}

// A message that is logged and changes nothing else: no DISABLE, no atom.
void CheckOnlyLogged(const LogRecorder::Taken& taken, const LogLine& line, size_t disablesBefore) {
  CheckLines(taken, {line});
  KOVA_FUZZ_CHECK(device->Sent(kDisable) == disablesBefore);
  device->TakeAtoms(0);
}

void CheckDisabled(const LogRecorder::Taken& taken, size_t enablesBefore, size_t disablesBefore) {
  CheckLines(taken, {Line(ANDROID_LOG_INFO, "Motion State  Metrics Feature Disabled")});
  // With less than 1 ms left (or none) ENABLE goes at once; otherwise a
  // task sends it later.
  if (windowEnd - Now() < milliseconds(1)) {
    KOVA_FUZZ_CHECK(device->Sent(kEnable) > enablesBefore);
  }
  KOVA_FUZZ_CHECK(device->Sent(kDisable) == disablesBefore);
  device->TakeAtoms(0);
}

void CheckEventMessage(const Bytes& payload, const LogRecorder::Taken& taken,
                       size_t disablesBefore) {
  if (payload.size() < kEventSize) {
    CheckOnlyLogged(taken, Line(ANDROID_LOG_ERROR, "Message size is less than expected"),
                    disablesBefore);
  } else {
    CheckEvent(payload, taken, disablesBefore);
  }
}

void CheckMessage(const NanoappInput& input, const LogRecorder::Taken& taken, size_t enablesBefore,
                  size_t disablesBefore) {
  switch (input.type) {
    case kDisabled:
      CheckDisabled(taken, enablesBefore, disablesBefore);
      break;
    case kEnabled:
      StartWindow();
      CheckOnlyLogged(taken, Line(ANDROID_LOG_INFO, "Motion State Metrics Feature Enabled"),
                      disablesBefore);
      break;
    case kEvent:
      CheckEventMessage(input.payload, taken, disablesBefore);
      break;
    default:
      CheckOnlyLogged(taken,
                      Line(ANDROID_LOG_ERROR, Format("Unrecognized nanoapp message type: %d",
                                                     static_cast<int>(input.type))),
                      disablesBefore);
      break;
  }
}

// --- Seeds: events encoded from the payload table, with and without time passing.

Bytes Input(uint32_t type, uint8_t steps, const Bytes& payload = {}) {
  Bytes withTime = {steps};
  withTime.insert(withTime.end(), payload.begin(), payload.end());
  return NanoappInput::Encode(type, withTime);
}

Bytes Event(int32_t state, int64_t detail, uint32_t wakeups, size_t size = kEventSize) {
  const PayloadValues values = {{"state", FieldValue::Signed(state)},
                                {"detail", FieldValue::Signed(detail)},
                                {"wakeups", FieldValue::Unsigned(wakeups)}};
  KOVA_FUZZ_CHECK(TablePayload("ar_bridge", 1, values).size() == kEventSize);
  return TablePayload("ar_bridge", 1, values, size, 0x5A);
}

std::vector<Bytes> Seeds() {
  return {
      Input(kEnabled, 0),
      Input(kEvent, 0, Event(5, 100, 30)),
      Input(kEvent, 1, Event(6, 200, 30)),
      Input(kEvent, 0, Event(7, 300, 4)),
      Input(kEvent, 0, Event(9, 500, 0)),
      Input(kEvent, 145, Event(1, -1, 1)),  // after the window's end
      Input(kEvent, 0, Event(-1, INT64_MIN, UINT32_MAX)),
      Input(kEvent, 0, Event(2, 7, 64, 20)),
      Input(kEvent, 0, Bytes(15, 0x01)),
      Input(kDisabled, 60),   // 10 hours into a window
      Input(kDisabled, 144),  // at the window's end
      Input(kDisabled, 255),
      Input(0, 0),
      Input(1, 0),
      Input(5, 0, Event(1, 1, 1)),
      Input(0x80000000u, 0),
      Input(0xFFFFFFFFu, 0, Event(1, 1, 1)),
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  device = &FuzzDevice::Create(kNanoappId, kHostEndpointId);
  kova::fuzz::WriteSeedsIfAsked("motion_state", Seeds());
  const android::sp<FuzzMotionClient> created = NanoappClient::Make<FuzzMotionClient>();
  KOVA_FUZZ_CHECK(created->ConnectToNanoapp());
  client = created.get();
  device->Keep(created);
  device->WaitForSent(kEnable, 1);  // the initialization request, on the HAL path
  device->Settle(0);
  startThreads = FuzzDevice::ThreadCount();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NanoappInput input;
  if (size > kova::fuzz::kMaxFrameSize || !input.Parse(data, size)) return 0;
  AdvanceClock(input);

  const size_t enablesBefore = device->Sent(kEnable);
  const size_t disablesBefore = device->Sent(kDisable);
  client->onNanoappMessage(input.type, input.payload);
  CheckMessage(input, LogRecorder::Take(), enablesBefore, disablesBefore);
  device->ForgetCalls();
  if (++inputs % kThreadCheckInterval == 0) {
    KOVA_FUZZ_CHECK(FuzzDevice::ThreadCount() <= startThreads + kExtraThreads);
  }
  return 0;
}
