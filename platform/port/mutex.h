// Annotated locking primitives.
//
// libstdc++'s std::mutex carries no thread-safety annotations, so clang's
// -Wthread-safety cannot follow it. These thin wrappers add the annotations;
// each is the standard primitive underneath, with the same blocking
// behaviour and cost, except SharedMutex, which blocks as Android's does.
//
// All types are safe to use from any thread; none is copyable or movable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "port/thread_annotations.h"

#if defined(__GLIBCXX__) && defined(__GLIBC__)
#include <pthread.h>
#define KOVA_PORT_GLIBC_RWLOCK 1
#else
#define KOVA_PORT_GLIBC_RWLOCK 0
#endif

namespace port {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds the lock (no runtime check).
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// A reader-writer lock that prefers writers on every C++ library: once a
// writer waits, new readers wait behind it. That is how Android's C++
// library (libc++) behaves, so code that takes the lock shared on a thread
// that already holds it shared, or that holds it shared while it waits for a
// thread that needs it shared, deadlocks here as it would on a device.
// libc++'s std::shared_mutex is used as it is; under glibc's libstdc++,
// whose std::shared_mutex is a reader-preferring rwlock, a glibc rwlock that
// prefers writers stands in for it.
class CAPABILITY("shared_mutex") SharedMutex {
 public:
#if KOVA_PORT_GLIBC_RWLOCK
  SharedMutex() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&mu_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~SharedMutex() { pthread_rwlock_destroy(&mu_); }
#else
  SharedMutex() = default;
#endif
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

#if KOVA_PORT_GLIBC_RWLOCK
  void Lock() ACQUIRE() { pthread_rwlock_wrlock(&mu_); }
  void Unlock() RELEASE() { pthread_rwlock_unlock(&mu_); }
  void LockShared() ACQUIRE_SHARED() { pthread_rwlock_rdlock(&mu_); }
  void UnlockShared() RELEASE_SHARED() { pthread_rwlock_unlock(&mu_); }
#else
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mu_.unlock_shared(); }
#endif

 private:
#if KOVA_PORT_GLIBC_RWLOCK
  pthread_rwlock_t mu_;
#else
  std::shared_mutex mu_;
#endif
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Holds a SharedMutex exclusively for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() RELEASE() { mu_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_->LockShared(); }
  ~ReaderLock() RELEASE() { mu_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// A condition variable bound to a Mutex. Waits use the steady clock.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // REQUIRES: mu held. Returns with mu held; may wake spuriously.
  void Wait(Mutex* mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }

  // REQUIRES: mu held. Returns false once the deadline has passed.
  bool WaitUntil(Mutex* mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    const bool in_time = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return in_time;
  }

  // REQUIRES: mu held. Waits until done() returns true, and returns with mu
  // held. done is called with mu held, before the first wait and after each
  // wake-up, so spurious or irrelevant wake-ups do not end the wait. The
  // analysis cannot see that mu is held inside a lambda: a lambda that reads
  // GUARDED_BY members is written `[&]() REQUIRES(mu) { ... }`.
  //
  // The analysis is off inside these two bodies only: it cannot tell that
  // the lock a caller's lambda names is this mu, and would refuse the call
  // to done(). Callers are still checked: they must hold mu, and a lambda's
  // body is checked as holding what its REQUIRES names.
  template <class Predicate>
  void Wait(Mutex* mu, Predicate done) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) Wait(mu);
  }

  // REQUIRES: mu held. As Wait(mu, done), but gives up at the deadline.
  // Returns done()'s last value: true if the condition holds, false if the
  // deadline passed first. Returns with mu held.
  template <class Predicate>
  bool WaitUntil(Mutex* mu, std::chrono::steady_clock::time_point deadline, Predicate done)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) {
      if (!WaitUntil(mu, deadline)) return done();
    }
    return true;
  }

  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace port
