#include "clients/motion_state_detect_client.h"

#include <limits>
#include <system_error>
#include <utility>

#include "common/kova_log.h"
#include "common/little_endian.h"
#include "reporting/kova_reporter.h"
#include "reporting/vendor_atom_builders.h"

namespace {

using android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom;
using android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using kova::little_endian::LoadI32;
using kova::little_endian::LoadI64;
using kova::little_endian::LoadU32;

constexpr int kMotionStateAtomId = 100248;
// Less than this to the window's end and the feature is enabled at once.
constexpr std::chrono::nanoseconds kMinEnableWait{1000000};
// How long the destructor gives the newest task before it just waits for it.
constexpr std::chrono::seconds kStopWait{5};
// The name of a re-enable task's thread, for thread listings.
constexpr char kTaskThreadName[] = "kova_motion_en";

// a + b, or UINT32_MAX where the sum does not fit: a count that wrapped
// would slip back under the limit.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
  return b > std::numeric_limits<uint32_t>::max() - a ? std::numeric_limits<uint32_t>::max()
                                                      : a + b;
}

}  // namespace

android::sp<MotionStateDetectClient> MotionStateDetectClient::create() {
  android::sp<MotionStateDetectClient> client = NanoappClient::Make<MotionStateDetectClient>();
  if (!client->ConnectToNanoapp()) return nullptr;
  return client;
}

MotionStateDetectClient::MotionStateDetectClient(const ConstructionKey& key, kova::Clock* clock)
    : NanoappClient(key, kNanoappId, kHostEndpointId), clock_(clock) {}

MotionStateDetectClient::~MotionStateDetectClient() {
  kova::Thread task;
  std::vector<kova::Thread> superseded;
  {
    port::MutexLock lock(&enable_mutex_);
    if (!enable_task_.joinable()) return;  // no task was ever started
    stop_requested_ = true;
    task = std::move(enable_task_);
    superseded = std::move(superseded_tasks_);
  }
  enable_cv_.SignalAll();
  task.WaitUntilFinished(clock_->SteadyNow() + kStopWait, clock_);
  // Releasing the handles joins the tasks, so none of them outlives
  // enable_mutex_ and enable_cv_.
  superseded.clear();
  task = kova::Thread();
}

void MotionStateDetectClient::onNanoappConnected() {
  if (!enableFeature()) {
    KOVA_LOGE("Failed to send message initialization request to ar_bridge nanoapp.");
  }
}

void MotionStateDetectClient::onNanoappMessage(uint32_t messageType,
                                               const std::vector<uint8_t>& message) {
  switch (messageType) {
    case kMessageFeatureDisabled:
      KOVA_LOGI("Motion State  Metrics Feature Disabled");
      waitUntilEnable();
      break;
    case kMessageFeatureEnabled:
      // Enabled again (by a context hub restart's ENABLE, say) while a task
      // waits: that task's ENABLE would start another window early.
      supersedeEnableTask();
      initializeTimerAndWakeupCounter();
      KOVA_LOGI("Motion State Metrics Feature Enabled");
      break;
    case kMessageMotionStateEvent:
      buildPayload(message);
      break;
    default:
      KOVA_LOGE("Unrecognized nanoapp message type: %d", static_cast<int>(messageType));
      break;
  }
}

void MotionStateDetectClient::initializeTimerAndWakeupCounter() {
  port::MutexLock lock(&window_mutex_);
  resetWindowLocked();
}

void MotionStateDetectClient::resetWindowLocked() {
  window_end_ = clock_->BootNow() + std::chrono::hours(wakeup_window_hours_);
  wakeup_count_ = 0;
}

MotionStateDetectClient::MotionStateEventPayload
MotionStateDetectClient::MotionStateEventPayload::FromBytes(const uint8_t* bytes) {
  MotionStateEventPayload payload;
  payload.motionState = LoadI32(bytes);
  payload.motionDetail = LoadI64(bytes + 4);
  payload.wakeupCount = LoadU32(bytes + 12);
  return payload;
}

void MotionStateDetectClient::buildPayload(const std::vector<uint8_t>& message) {
  if (message.size() < MotionStateEventPayload::kSize) {
    KOVA_LOGE("Message size is less than expected");
    return;
  }
  processMotionStateChangedRequest(MotionStateEventPayload::FromBytes(message.data()));
}

void MotionStateDetectClient::processMotionStateChangedRequest(MotionStateEventPayload payload) {
  bool windowRestarted = false;
  bool limitReached = false;
  {
    port::MutexLock lock(&window_mutex_);
    if (window_end_ < clock_->BootNow()) {
      resetWindowLocked();
      windowRestarted = true;
    }
    if (payload.wakeupCount != 0) {
      wakeup_count_ = SaturatingAdd(wakeup_count_, payload.wakeupCount);
      limitReached = wakeup_count_ >= daily_wakeup_limit_;
    }
  }
  if (windowRestarted) KOVA_LOGD("Timer Reinitialized for Motion State Feature");
  if (limitReached) {
    KOVA_LOGW("Daily wakeup limit reached. Disabling nanoapp.");
    payload.motionState = 0;
    reportMotionDetails(payload);
    disableFeature();
    return;
  }
  reportMotionDetails(payload);
}

void MotionStateDetectClient::reportMotionDetails(MotionStateEventPayload payload) {
  KovaReporter::reportVendorAtom(createVendorAtom(kMotionStateAtomId, "", payload.motionState,
                                                  static_cast<long long>(payload.motionDetail),
                                                  static_cast<int32_t>(payload.wakeupCount)));
}

bool MotionStateDetectClient::enableFeature() {
  return SendNanoappMessage(kSocketHostEndpointId, kMessageEnableFeature, nullptr, 0);
}

bool MotionStateDetectClient::disableFeature() {
  return SendNanoappMessage(kSocketHostEndpointId, kMessageDisableFeature, nullptr, 0);
}

void MotionStateDetectClient::waitUntilEnable() {
  kova::Clock::BootTime windowEnd;
  {
    port::MutexLock lock(&window_mutex_);
    windowEnd = window_end_;
  }
  const std::chrono::nanoseconds remaining = windowEnd - clock_->BootNow();
  if (remaining < kMinEnableWait) {
    supersedeEnableTask();
    enableFeature();
    return;
  }
  // When no task can be started, the feature stays disabled rather than
  // being enabled before the window's end: an earlier task that waits stays
  // in charge, and the next "disabled" or context hub restart tries again.
  startEnableTask(std::chrono::duration_cast<std::chrono::milliseconds>(remaining));
}

void MotionStateDetectClient::startEnableTask(std::chrono::milliseconds wait) {
  std::vector<kova::Thread> finished;
  int startError = 0;
  {
    port::MutexLock lock(&enable_mutex_);
    const uint64_t generation = enable_generation_ + 1;
    // The task takes enable_mutex_ first, so it sees its generation in place.
    kova::Thread task;
    startError =
        task.Start(kTaskThreadName, [this, wait, generation] { runEnableTask(wait, generation); });
    if (startError == 0) {
      enable_generation_ = generation;
      if (enable_task_.joinable()) superseded_tasks_.push_back(std::move(enable_task_));
      enable_task_ = std::move(task);
      reapSupersededTasksLocked(&finished);
    }
  }
  if (startError != 0) {
    KOVA_LOGE("Failed to start the motion state re-enable task: %s",
              std::generic_category().message(startError).c_str());
    return;
  }
  enable_cv_.SignalAll();
}

void MotionStateDetectClient::reapSupersededTasksLocked(std::vector<kova::Thread>* finished) {
  // Superseded tasks end as soon as they see the new generation; keep the
  // handles of those still ending, hand over the rest to be joined outside
  // the lock.
  for (auto it = superseded_tasks_.begin(); it != superseded_tasks_.end();) {
    if (it->Finished()) {
      finished->push_back(std::move(*it));
      it = superseded_tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void MotionStateDetectClient::supersedeEnableTask() {
  {
    port::MutexLock lock(&enable_mutex_);
    if (!enable_task_.joinable()) return;
    ++enable_generation_;
  }
  enable_cv_.SignalAll();
}

void MotionStateDetectClient::runEnableTask(std::chrono::milliseconds wait, uint64_t generation) {
  port::MutexLock lock(&enable_mutex_);
  const bool stopped =
      clock_->WaitFor(&enable_cv_, &enable_mutex_, wait,
                      [&]() REQUIRES(enable_mutex_) { return isEnableTaskStopped(generation); });
  if (!stopped) enableFeature();
}

bool MotionStateDetectClient::isEnableTaskStopped(uint64_t generation) const {
  return stop_requested_.load() || enable_generation_ != generation;
}
