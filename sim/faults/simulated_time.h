// Simulated time: the fault-injection layer (faults.h) also stands between
// the process and the C library's clocks, so that a test or the simulated
// device can move the monotonic and boot clocks forward (a day in a
// moment) for every thread of the process, the library's in its .so
// included, without the library knowing.
//
// Off by default: the clocks read the real time and every wait is the C
// library's, at the cost of one relaxed load per call. Once SimulateTime()
// has switched it on, each reading of CLOCK_MONOTONIC (its _RAW and _COARSE
// forms) and CLOCK_BOOTTIME adds the offset that the advances so far have
// added up to, and the waits that a deadline on those clocks ends wait for
// the simulated deadline: an Advance() wakes them, and each computes its
// deadline again against the new time, so that a wait whose deadline the
// advance passed ends as it would have at that time, and one whose deadline
// is still ahead waits on for what is left. These waits are
//
//   - pthread_cond_clockwait on CLOCK_MONOTONIC (std::condition_variable's
//     waits for a steady_clock deadline, in libstdc++ and libc++); the
//     caller sees the advance's wake-up as a spurious one, reads the clock
//     again and waits on or times out;
//   - futex waits with a time-out through syscall() (std::future's
//     wait_for and wait_until in libstdc++), likewise;
//   - nanosleep and clock_nanosleep on the shifted clocks (sleep_for,
//     sleep_until);
//   - poll, ppoll, epoll_wait and epoll_pwait with a time-out above 0.
//
// Untimed waits are not touched (but one that shares a condition variable
// with a timed wait gets the advance's spurious wake-up too). CLOCK_REALTIME
// (std::system_clock, log times) is never moved, nor are the waits on it.
// Not covered: pthread_cond_timedwait (its clock cannot be asked for;
// libc++ uses it for the wall clock only), timed mutex and semaphore
// waits, select, pselect, timerfd, usleep and sleep (the C library calls
// its own nanosleep), and other processes. The library's waits on the
// monotonic and boot clocks use none of them.
//
// Safe to call from any thread. The control functions are for tests and the
// simulated device; the library never calls them.
#pragma once

#include <chrono>
#include <cstdint>

namespace kova {
namespace faults {

// Switches simulated time on for the rest of the process's life (it can
// only be switched off again while no advance has moved the clocks, so that
// they never run back). Waits that are blocked when it is switched on stay
// real ones: switch it on before the code whose waits it governs starts.
void SimulateTime(bool on = true);
bool TimeSimulated();

// Moves the shifted clocks forward by `by` (REQUIRES: TimeSimulated()) and
// wakes every timed wait. Returns once every condition and futex wait that
// was blocked has woken and computed its deadline again (sleeps and polls
// wake on their own), or after 5 s of real time with the number of those
// that had not: a waiter can only be slow to wake when the mutex that it
// takes back is held.
uint64_t AdvanceTime(std::chrono::nanoseconds by);
// What the advances so far have added up to.
std::chrono::nanoseconds TimeAdvanced();
// Condition and futex waits with a simulated deadline that are blocked now.
uint64_t BlockedTimedWaits();

// For its scope, the calling thread reads the real clocks and waits in real
// time, whatever the rest of the process does: for a watchdog of the test
// or device itself (a run's own time-out counts real seconds).
class ScopedRealTime {
 public:
  ScopedRealTime();
  ~ScopedRealTime();
  ScopedRealTime(const ScopedRealTime&) = delete;
  ScopedRealTime& operator=(const ScopedRealTime&) = delete;
};

}  // namespace faults
}  // namespace kova
