// HalClient::Lifeline: what a HalClient shares with its late threads, the
// background connection and the binder threads that report the HAL's death,
// so that a thread still waiting for the HAL service when the client is
// destroyed finds, once it wakes, that the client is gone and returns
// touching nothing of it.
//
// It counts the late threads that run (runningCount) and those
// that wait for the service (waitingCount) or stopped because the client
// closed (stoppedCount), and says whether the destructor has stopped waiting
// (closed). A late thread is counted from the start of its
// work to its end (LateWork); while counted and not waiting, it may use the
// client, and the destructor waits for it. Once closed, every late thread
// returns at its next step.
//
// Ownership: the client holds it through a shared reference; so does each
// LateWork, and each link of the client's death recipient (its cookie, until
// the link ends), so a notification that runs after the client is gone still
// finds it.
//
// Threads: safe to use from any thread. `mu` is taken last and held only for
// its own counters.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <chrono>
#include <memory>
#include <string>

#include "chre/hal_client.h"
#include "common/clock.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace android {
namespace chre {

class HalClient::Lifeline {
 public:
  // One late thread's work: counted from construction to destruction, unless
  // the client was already gone at construction.
  class LateWork {
   public:
    explicit LateWork(std::shared_ptr<Lifeline> shared);
    LateWork(LateWork&& other) noexcept = default;
    LateWork& operator=(LateWork&&) = delete;
    LateWork(const LateWork&) = delete;
    LateWork& operator=(const LateWork&) = delete;
    ~LateWork();

    // The client; null when it was gone before this work began.
    HalClient* client() const;
    // True once the destructor has stopped waiting: the client may be freed
    // at any moment, so the thread must return touching nothing of it. Asked
    // once, after the work's wait for the service; a true answer counts the
    // work as stopped.
    bool clientGone() const;

   private:
    // Null when not counted (or moved from).
    std::shared_ptr<Lifeline> lifeline;
  };

  explicit Lifeline(HalClient* client) : owner(client) {}
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  // AServiceManager_waitForService, counted as waiting. Null (without a wait,
  // or with the binder released) when the client is closed. `instance` is a
  // copy: the client's own may be freed while this waits.
  AIBinder* waitForService(std::string instance) EXCLUDES(countLock);

  // Waits at most `period` on `clock` until no late thread runs; whether
  // none runs.
  bool waitUntilIdle(kova::Clock* clock, std::chrono::milliseconds period) EXCLUDES(countLock);

  struct Closing {
    int waiting;  // late threads left waiting for the service: abandoned
    int stopped;  // late threads that stopped at their next step meanwhile
  };
  // Marks the client closed and waits until every late thread that runs
  // waits for the service.
  Closing close() EXCLUDES(countLock);

 private:
  bool enter() EXCLUDES(countLock);
  void leave() EXCLUDES(countLock);
  // Whether closed; a true answer counts one stopped thread.
  bool stopIfClosed() EXCLUDES(countLock);

  HalClient* const owner;

  port::Mutex countLock;
  port::CondVar countChanged;
  bool closed GUARDED_BY(countLock) = false;
  int runningCount GUARDED_BY(countLock) = 0;
  int waitingCount GUARDED_BY(countLock) = 0;
  int stoppedCount GUARDED_BY(countLock) = 0;
};

}  // namespace chre
}  // namespace android
