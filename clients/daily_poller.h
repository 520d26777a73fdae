// DailyPoller runs a callback on a thread of its own: once at start, then
// each time a fixed period (12 hours of monotonic time, counted from the end
// of one call to the start of the next) has passed, until it is destroyed.
//
// Owned by its user (StructuralHealthClient holds one in a unique_ptr). It
// tells time by a kova::Clock (the real one unless a test gives its own),
// which must outlive it. The callback runs only on the poller's thread, one call at a time, with no
// lock of the poller held. The destructor stops the thread and joins it: a call that is running
// finishes first, and no call follows. It must not be destroyed from its own callback.
//
// When no thread can be had, construction reports it: the poller is
// left without a thread (Started() is false, StartError() says why), never
// calls its callback, and is destroyed as any other.
#pragma once

#include <chrono>
#include <functional>
#include <system_error>

#include "common/clock.h"
#include "common/thread.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

class DailyPoller {
 public:
  // The time between two calls in production.
  static constexpr std::chrono::seconds kPeriod{43200};

  // Starts the thread, which calls `callback` (never empty) at once and
  // waits for each period on `clock`. Check Started() afterwards.
  explicit DailyPoller(std::function<void()> callback, kova::Clock* clock = kova::Clock::Real());
  // Stops and joins the thread.
  ~DailyPoller();

  DailyPoller(const DailyPoller&) = delete;
  DailyPoller& operator=(const DailyPoller&) = delete;
  DailyPoller(DailyPoller&&) = delete;
  DailyPoller& operator=(DailyPoller&&) = delete;

  // True when the thread was started. Called by the owner.
  bool Started() const { return !start_error_; }
  // Why the thread could not be started; empty when it was.
  const std::error_code& StartError() const { return start_error_; }

  // The thread's body: call, wait for the period or a stop, repeat.
  void Loop() EXCLUDES(mutex_);

 private:
  // Constant after construction.
  const std::function<void()> callback_;
  kova::Clock* const clock_;
  // Set in the constructor's body when the thread could not be started;
  // constant afterwards.
  std::error_code start_error_;

  port::Mutex mutex_;
  // Signalled by the destructor after it set stop_.
  port::CondVar cv_;
  // Set once, by the destructor.
  bool stop_ GUARDED_BY(mutex_) = false;

  // Started in the constructor's body, once every other member exists;
  // declared last, after everything its thread uses. Owner's thread only.
  kova::Thread thread_;
};
