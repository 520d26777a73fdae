// Clock: where the library reads the time and waits for it to pass. It tells
// the monotonic (steady) time, which stops while the device is suspended, and
// the boot time, which goes on; and it waits on a condition variable until a
// condition holds or a steady-clock deadline passes. What the library times
// (back-offs, periods, windows, the watchdog, the bounds of its waits) goes
// through a Clock, so that a test can stand in a clock of its own that it
// moves by hand (kova::test::FakeClock).
//
// The library's classes take a Clock* (the real one by default, Real()) and
// keep it for their life; the clock must outlive them. The real clock is a
// static that is never destroyed, so threads that outlive main() may still
// use it.
//
// Threads: every operation is safe to call from any thread.
#pragma once

#include <android-base/chrono_utils.h>

#include <chrono>
#include <functional>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using BootTime = android::base::boot_clock::time_point;

  // The clock of the process: std::chrono::steady_clock and the boot clock,
  // and port::CondVar's own timed waits.
  static Clock* Real();

  Clock() = default;
  virtual ~Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // The monotonic time: deadlines of waits are on this clock.
  virtual SteadyTime SteadyNow() = 0;
  // The time since boot, suspend included.
  virtual BootTime BootNow() = 0;

  // REQUIRES: mu held. Waits on `cv`, which the waker signals after it has
  // changed, under `mu`, what `done` reads, until done() returns true or this
  // clock's steady time reaches `deadline`. done is called with mu held,
  // before the first wait and after each wake-up. Returns done()'s last
  // value: false when the deadline passed first. Returns with mu held (mu is
  // released while it waits, as in any condition wait).
  //
  // A lambda that reads GUARDED_BY members is written
  // `[&]() REQUIRES(mu) { ... }`; the analysis is off inside this body only,
  // as in port::CondVar's waits with a predicate.
  template <class Predicate>
  bool WaitUntil(port::CondVar* cv, port::Mutex* mu, SteadyTime deadline, Predicate done)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    return Wait(cv, mu, deadline, std::function<bool()>(std::move(done)));
  }

  // WaitUntil with a deadline `timeout` from this clock's now.
  template <class Predicate>
  bool WaitFor(port::CondVar* cv, port::Mutex* mu, std::chrono::nanoseconds timeout, Predicate done)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    return WaitUntil(cv, mu, SteadyNow() + timeout, std::move(done));
  }

 protected:
  // The wait of WaitUntil. REQUIRES: mu held; returns with it held.
  virtual bool Wait(port::CondVar* cv, port::Mutex* mu, SteadyTime deadline,
                    const std::function<bool()>& done) REQUIRES(mu) = 0;
};

}  // namespace kova
