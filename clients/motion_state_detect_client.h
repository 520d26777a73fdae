// MotionStateDetectClient pairs with the ar_bridge nanoapp: it reports every
// motion-state event as vendor atom 100248 and limits how often the nanoapp
// may wake the host. Each event says how many wake-ups it caused; once the
// total within the current 24-hour window (boot clock, suspend included)
// reaches 64, the client disables the feature, and when the nanoapp reports
// it disabled, a re-enable task waits for the window's end and enables it.
//
// Created once per process by the library entry (create()) and held in an
// android::sp handle. Message handling runs on binder threads, possibly
// several at once (HAL path), or on the socket receive thread; the re-enable
// tasks run on threads of their own. The destructor stops and waits for every
// re-enable task; it must not run while the client can still get messages.
//
// Time comes from a kova::Clock: the window from its boot clock, the
// re-enable waits on its steady clock (the real clock unless a test gives
// its own, which must outlive the client).
//
// Locks: window_mutex_ and enable_mutex_ are never held together. Neither is
// held across a report; a re-enable task holds enable_mutex_ while it sends
// ENABLE (so enable_mutex_ comes before the HAL client's locks). Message
// handling takes enable_mutex_ only to start or supersede a task, so it waits
// at most for one such send.
#pragma once

#include <utils/LightRefBase.h>  // before StrongPointer.h, which needs uintptr_t
#include <utils/StrongPointer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/clock.h"
#include "common/thread.h"
#include "framework/nanoapp_client.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

class MotionStateDetectClient : public NanoappClient {
 public:
  // The nanoapp, and this client's host endpoint on each path.
  static constexpr uint64_t kNanoappId = 0x5A656E747200101B;
  static constexpr char16_t kHostEndpointId = 3;             // on the HAL path
  static constexpr char16_t kSocketHostEndpointId = 0x9011;  // on the socket path
  // Messages to the nanoapp, each with an empty payload.
  static constexpr int kMessageEnableFeature = 0;
  static constexpr int kMessageDisableFeature = 1;
  // Messages from the nanoapp.
  static constexpr uint32_t kMessageFeatureDisabled = 2;
  static constexpr uint32_t kMessageFeatureEnabled = 3;
  static constexpr uint32_t kMessageMotionStateEvent = 4;

  // A motion-state event (message type 4): 16 little-endian bytes, fields at
  // offsets 0, 4 and 12; longer messages are accepted, the rest ignored.
  struct MotionStateEventPayload {
    static constexpr size_t kSize = 16;
    // REQUIRES: `bytes` holds at least kSize bytes.
    static MotionStateEventPayload FromBytes(const uint8_t* bytes);

    int32_t motionState;   // the atom's state value
    int64_t motionDetail;  // passed through to the atom
    uint32_t wakeupCount;  // host wake-ups that this event caused
  };

  // Builds the client and starts connecting; null when no connection attempt
  // could be started.
  static android::sp<MotionStateDetectClient> create();

  // Stops every re-enable task without enabling and waits for it.
  ~MotionStateDetectClient() override;

  // Sends ENABLE, which is also the nanoapp's initialization request.
  void onNanoappConnected() override;
  // Dispatches feature disabled (2), feature enabled (3) and events (4).
  // Feature enabled also ends a waiting re-enable task without enabling.
  void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) override;

  // Starts a new window at boot clock now with a count of 0.
  void initializeTimerAndWakeupCounter() EXCLUDES(window_mutex_);
  // Enables the feature again at the end of the window: at once when less
  // than 1 ms is left, otherwise from a re-enable task. Never waits for an
  // earlier task; that one is told to end without enabling. When the task's
  // thread cannot be started, logs it and leaves the feature disabled (an
  // earlier task stays in charge); the next call or onNanoappConnected
  // brings the feature back.
  void waitUntilEnable() EXCLUDES(window_mutex_, enable_mutex_);
  // Decodes an event and processes it; logs and drops one under 16 bytes.
  void buildPayload(const std::vector<uint8_t>& message);
  // Counts the event's wake-ups in the current window (starting a new one
  // when it has run out) and reports it; at the limit reports state 0 and
  // sends DISABLE instead. The window test, the count and the limit test are
  // one step; the count saturates at UINT32_MAX.
  void processMotionStateChangedRequest(MotionStateEventPayload payload) EXCLUDES(window_mutex_);
  // Queues atom 100248 (state, detail, wake-ups) for the stats service.
  void reportMotionDetails(MotionStateEventPayload payload);
  // Send ENABLE (type 0) or DISABLE (type 1); the result of the send.
  bool enableFeature();
  bool disableFeature();

 protected:
  // The client with its time taken from `clock` (create() uses the real one).
  explicit MotionStateDetectClient(const ConstructionKey& key,
                                   kova::Clock* clock = kova::Clock::Real());

 private:
  // The re-enable task: waits `wait` (whole milliseconds to the window's
  // end) on the clock unless stopped or superseded (enable_generation_ moved
  // past `generation`), then enables.
  void runEnableTask(std::chrono::milliseconds wait, uint64_t generation) EXCLUDES(enable_mutex_);
  // True once the task numbered `generation` must not enable.
  bool isEnableTaskStopped(uint64_t generation) const REQUIRES(enable_mutex_);
  // Starts a re-enable task that supersedes any earlier one. When no thread
  // can be had, logs the error instead; the earlier task, if any, is then
  // left in charge.
  void startEnableTask(std::chrono::milliseconds wait) EXCLUDES(enable_mutex_);
  // Moves the handles of superseded tasks that have ended to `finished`.
  void reapSupersededTasksLocked(std::vector<kova::Thread>* finished) REQUIRES(enable_mutex_);
  // Tells any waiting re-enable task to end without enabling.
  void supersedeEnableTask() EXCLUDES(enable_mutex_);
  void resetWindowLocked() REQUIRES(window_mutex_);

  // Constant after construction.
  const uint32_t daily_wakeup_limit_ = 64;
  const int32_t wakeup_window_hours_ = 24;
  kova::Clock* const clock_;

  // Set once, by the destructor, under enable_mutex_; read by the re-enable
  // tasks: no task enables after.
  std::atomic<bool> stop_requested_{false};

  // The current window, written by message handling only.
  port::Mutex window_mutex_;
  kova::Clock::BootTime window_end_ GUARDED_BY(window_mutex_);
  uint32_t wakeup_count_ GUARDED_BY(window_mutex_) = 0;

  // Held by a re-enable task while it waits (except inside the wait) and
  // while it sends ENABLE; taken briefly by waitUntilEnable, feature enabled
  // and the destructor to supersede or stop it.
  port::Mutex enable_mutex_;
  // Wakes re-enable tasks early, for a stop or a newer task.
  port::CondVar enable_cv_;
  // The most recently started re-enable task; joinable once one was started.
  kova::Thread enable_task_ GUARDED_BY(enable_mutex_);
  // The number of the newest task (only that one may enable).
  uint64_t enable_generation_ GUARDED_BY(enable_mutex_) = 0;
  // Superseded tasks that may still be ending. Their handles are kept so
  // that no task outlives the members it uses.
  std::vector<kova::Thread> superseded_tasks_ GUARDED_BY(enable_mutex_);
};
