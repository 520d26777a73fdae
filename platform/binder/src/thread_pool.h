// ThreadPool: the process's binder thread pool, the threads on which the
// stand-in runs every incoming call (a HAL's callbacks) and every death
// notification of the process.
//
// The rule it models: a process serves incoming binder calls only on the
// threads of its pool, which ABinderProcess_startThreadPool starts; several
// run at once, up to the number that ABinderProcess_setThreadPoolMaxThreadCount
// sets (15 by default) beside the first one; a call that comes back to a
// thread that waits on an outgoing call of its own (a nested call) runs on
// that thread. Until the pool is started, incoming work waits for it, as the
// caller of a transaction into a process without a pool waits.
// Deliberately simpler: a thread is started when work finds every pool
// thread busy (not at the driver's request), and pool threads never end.
// A thread that cannot start is not retried until more work arrives.
//
// Ownership: one per process, never destroyed (its threads outlive every
// static destructor). Safe to use from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "binder_standin/transaction.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace binder_standin {

class ThreadPool {
 public:
  // The process's pool.
  static ThreadPool& Process();

  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts the pool (its first thread); later calls only count.
  void Start() EXCLUDES(mu_);
  // Sets how many threads may run beside the first one; false once the pool
  // has started (the number is fixed then).
  bool SetMaxThreadCount(uint32_t count) EXCLUDES(mu_);
  int StartCount() const EXCLUDES(mu_);

  // Runs `work` on a pool thread and returns once it has run, as an incoming
  // transaction does; a nested call (InOutgoingCall) runs it on the calling
  // thread instead.
  void Transact(const std::function<void()>& work) EXCLUDES(mu_);
  // Queues `work` for a pool thread and returns at once.
  void Post(std::function<void()> work) EXCLUDES(mu_);

  // The body of each pool thread: runs queued work for ever.
  void WorkerLoop() EXCLUDES(mu_);

 private:
  // Starts a thread when the queued work finds none idle and the pool may
  // grow.
  void MaybeSpawn() REQUIRES(mu_);

  mutable port::Mutex mu_;
  port::CondVar work_ready_;
  bool started_ GUARDED_BY(mu_) = false;
  int start_count_ GUARDED_BY(mu_) = 0;
  uint32_t max_extra_threads_ GUARDED_BY(mu_) = 15;
  uint32_t threads_ GUARDED_BY(mu_) = 0;
  uint32_t idle_ GUARDED_BY(mu_) = 0;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
};

// Whether the calling thread is inside an OutgoingCall (transaction.h).
bool InOutgoingCall();

}  // namespace binder_standin
