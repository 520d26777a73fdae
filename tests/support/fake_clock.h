// FakeClock: the Clock of tests. Its time moves only when the test moves it
// (Advance, or Suspend for the boot clock alone), and a wait on it ends when
// its condition holds after a wake-up by its waker, or when the test moves
// the time to its deadline or past it; so a 12-hour period or a 24-hour
// window passes in one call, and production constants stay as they are.
//
// It records the length of every wait as asked (the deadline less the time
// at its start, also of a wait whose condition holds at once), says how
// many threads wait on it now, and lets a test wait, with a bound in real
// time, until a thread has begun a wait: a test that moves the time past a
// deadline first waits for the wait to have begun, or the wait starts
// later, from the moved time. SkipWaits(n) ends the next n waits that would
// block at once, as if their deadline had passed, without moving the time
// (for a schedule of thousands of waits).
//
// No wake-up is lost: a waiter registers under the clock's lock while it
// holds its own mutex, and Advance signals each due waiter under that
// waiter's mutex, so the signal reaches a waiter that is waiting, and one
// that is not yet waiting reads the moved time first. A waiter woken while
// Advance is about to signal it does not return until Advance has done so,
// so its mutex and condition variable outlive Advance's use of them.
//
// Owned by the test, which builds it before and destroys it after everything
// that uses it. Safe to call from any thread. REQUIRES of Advance: the
// caller holds no mutex that a thread waits with on this clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/clock.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace test {

class FakeClock final : public kova::Clock {
 public:
  // Where both clocks start: well away from zero, which some code reads as
  // "no time recorded".
  static constexpr std::chrono::milliseconds kStart{1000000};
  // The bound, in real time, of the waits for the clock's waiters.
  static constexpr std::chrono::seconds kWaitBound{20};

  FakeClock() = default;

  SteadyTime SteadyNow() override EXCLUDES(mu_);
  BootTime BootNow() override EXCLUDES(mu_);

  // Moves both clocks `step` ahead and wakes every wait whose deadline is
  // now reached.
  void Advance(std::chrono::nanoseconds step) EXCLUDES(mu_);
  // Moves the boot clock alone, as a suspend does; no wait ends.
  void Suspend(std::chrono::nanoseconds step) EXCLUDES(mu_);
  // The next `count` waits that would block (counted as they begin) end at
  // once as timed out; kEveryWait for all of them from now on.
  static constexpr size_t kEveryWait = SIZE_MAX;
  void SkipWaits(size_t count) EXCLUDES(mu_);

  // The length of each wait begun so far, in order.
  std::vector<std::chrono::nanoseconds> Waits() const EXCLUDES(mu_);
  // The threads blocked in a wait on this clock now; in a wait of `length`.
  size_t Waiting() const EXCLUDES(mu_);
  size_t WaitingOf(std::chrono::nanoseconds length) const EXCLUDES(mu_);
  // Waits, at most kWaitBound of real time, until `count` waits have begun
  // in all; whether they have.
  bool WaitForWaits(size_t count) const EXCLUDES(mu_);
  // The same for waits of `length` alone.
  bool WaitForWaitsOf(std::chrono::nanoseconds length, size_t count) const EXCLUDES(mu_);
  // Waits, at most kWaitBound of real time, until `count` threads are
  // blocked in a wait on this clock; whether they are.
  bool WaitForWaiting(size_t count) const EXCLUDES(mu_);

 protected:
  bool Wait(port::CondVar* cv, port::Mutex* mu, SteadyTime deadline,
            const std::function<bool()>& done) override REQUIRES(mu) EXCLUDES(mu_);

 private:
  // One thread blocked in a wait; lives on that thread's stack.
  struct Waiter {
    SteadyTime deadline;
    std::chrono::nanoseconds length;  // as asked
    port::Mutex* mu;
    port::CondVar* cv;
    // Advances that will signal it (read and written under the clock's
    // mu_): the waiter does not return until none is left.
    int pins = 0;
  };

  // How a wait that has begun goes on: ended (timed out), or blocked.
  // REQUIRES: the waiter's mutex held, so that no Advance signals it before
  // it waits.
  bool BeginWait(Waiter* waiter, bool first) EXCLUDES(mu_);
  // After a wake-up: unregisters, and waits for Advances that pinned it.
  // `mu` is the waiter's; returns with it held.
  void EndWait(Waiter* waiter, port::Mutex* mu) REQUIRES(mu) EXCLUDES(mu_);
  // Waits, at most kWaitBound, until `done()` holds.
  bool WaitBounded(const std::function<bool()>& done) const EXCLUDES(mu_);

  mutable port::Mutex mu_;
  // Signalled at every change that a test may wait for, and when a pin is
  // released.
  mutable port::CondVar changed_;
  SteadyTime steady_now_ GUARDED_BY(mu_){kStart};
  BootTime boot_now_ GUARDED_BY(mu_){kStart};
  size_t skips_ GUARDED_BY(mu_) = 0;
  std::vector<std::chrono::nanoseconds> waits_ GUARDED_BY(mu_);
  std::vector<Waiter*> waiters_ GUARDED_BY(mu_);
};

}  // namespace test
}  // namespace kova
