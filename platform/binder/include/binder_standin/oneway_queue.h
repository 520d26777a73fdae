// OnewayQueue: the serial delivery of one service object's one-way binder
// calls, on a thread of the service's side.
//
// Models the platform's rule for a one-way call: it returns to the caller at
// once, OK when it was handed to a live binder and STATUS_DEAD_OBJECT when the
// binder is dead; the service runs it later on a thread of its own (never the
// caller's), one call at a time, in the order the calls were made; a call
// still queued when its binder dies is never run (the process is gone); the
// caller never learns the service's own status. Deliberately simpler: one
// thread per service object rather than a process's pool, and a bound in calls
// rather than the driver's buffer bytes: past `capacity` waiting calls a call
// fails with STATUS_FAILED_TRANSACTION, as a one-way transaction fails for
// which the target has no buffer space left.
//
// Owned by the service object, through OnewayServer (BnStats derives from
// it), which the service's side creates: the constructor starts the delivery
// thread there, so a caller's thread never starts one (a caller on which
// pthread_create fails still makes one-way calls). A service whose thread
// cannot start never runs a call, like a hung service process. Post(),
// WaitIdle() and Lost() are safe from any thread. A waiting call holds a
// strong reference to its binder, hence to the service object, so the service
// outlives its waiting calls; the destructor (the service's) stops the
// thread: it joins it, or, when the last reference to the service went on the
// delivery thread itself (as a call finished), lets it end by itself at once.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_status.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace ndk {
class ICInterface;
}  // namespace ndk

namespace binder_standin {

class OnewayQueue {
 public:
  // A call, run on the service object behind the binder it was posted with.
  using Call = std::function<void(ndk::ICInterface& service)>;

  // Calls that may wait for the delivery thread; one more is refused.
  static constexpr size_t kDefaultCapacity = 1024;

  // Starts the delivery thread, named `thread_name` (at most 15 characters).
  explicit OnewayQueue(const char* thread_name, size_t capacity = kDefaultCapacity);
  ~OnewayQueue();
  OnewayQueue(const OnewayQueue&) = delete;
  OnewayQueue& operator=(const OnewayQueue&) = delete;

  // Queues `call` behind every call posted before it and returns at once:
  // STATUS_OK; STATUS_DEAD_OBJECT when `binder` is dead (or null);
  // STATUS_FAILED_TRANSACTION when `capacity` calls wait already. When its
  // turn comes, the call runs only if `binder` still lives, else it is lost.
  binder_status_t Post(const ndk::SpAIBinder& binder, Call call);

  // Waits until no call waits or runs; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  // Calls that were never run: their binder died first.
  uint64_t Lost() const;

 private:
  struct State;
  // Shared with the delivery thread, which may outlive this object (above).
  const std::shared_ptr<State> state_;
  std::thread thread_;  // not joinable when the thread could not start
};

// The service side of one-way calls: a service object that takes them
// derives from OnewayServer (beside its BnCInterface), which owns its queue.
// BpCInterface::transactOneway finds the queue through it.
// Such a service also overrides ICInterface::onewayServer() to return itself.
class OnewayServer {
 public:
  explicit OnewayServer(const char* thread_name, size_t capacity = OnewayQueue::kDefaultCapacity)
      : oneway_queue_(thread_name, capacity) {}

  OnewayQueue& onewayQueue() { return oneway_queue_; }
  const OnewayQueue& onewayQueue() const { return oneway_queue_; }

 private:
  OnewayQueue oneway_queue_;
};

// The proxy side: hands `call` to the queue of the service object behind
// `binder`, as OnewayQueue::Post does. STATUS_INVALID_OPERATION when that
// service takes no one-way calls (it is no OnewayServer).
binder_status_t TransactOneway(const ndk::SpAIBinder& binder, OnewayQueue::Call call);

}  // namespace binder_standin
