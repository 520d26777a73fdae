/*
 * A simulated clock whose waits block on the caller's own condition variable and end by simulated
 * time. Wait records the request, then loops: BeginWait registers the thread in waiters_, the
 * thread sleeps, and EndWait unregisters it. Advance moves the time, pins the waiters that are due
 * and signals each one. The lock order is the waiter's mutex first, then mu_.
 */
#include "tests/support/fake_clock.h"

#include <algorithm>

namespace kova {
namespace test {

FakeClock::SteadyTime FakeClock::SteadyNow() {
  port::MutexLock lock(&mu_);
  return steady_now_;
}

FakeClock::BootTime FakeClock::BootNow() {
  port::MutexLock lock(&mu_);
  return boot_now_;
}

// Works in three steps because BeginWait takes mu_ while the waiter's mutex is held: taking that
// mutex here under mu_ could deadlock. The pins keep the Waiter objects, which live on other
// threads' stacks, valid between the steps.
void FakeClock::Advance(std::chrono::nanoseconds step) {
  std::vector<Waiter*> due;
  {
    port::MutexLock lock(&mu_);
    steady_now_ += step;
    boot_now_ += step;
    for (Waiter* waiter : waiters_) {
      // A deadline equal to the new time is due: from 1000 s, a wait until 1005 s ends with
      // Advance(5 s).
      if (waiter->deadline > steady_now_) continue;
      ++waiter->pins;
      due.push_back(waiter);
    }
  }
  // Under the waiter's mutex: it is either in its condition wait, or has not
  // yet registered and reads the moved time, or is pinned in EndWait.
  for (Waiter* waiter : due) {
    port::MutexLock lock(waiter->mu);
    waiter->cv->SignalAll();
  }
  port::MutexLock lock(&mu_);
  for (Waiter* waiter : due) --waiter->pins;
  // Wakes the waiters that EndWait holds back until their pins reach zero.
  changed_.SignalAll();
}

void FakeClock::Suspend(std::chrono::nanoseconds step) {
  port::MutexLock lock(&mu_);
  boot_now_ += step;
}

void FakeClock::SkipWaits(size_t count) {
  port::MutexLock lock(&mu_);
  skips_ += count;
}

std::vector<std::chrono::nanoseconds> FakeClock::Waits() const {
  port::MutexLock lock(&mu_);
  return waits_;
}

size_t FakeClock::Waiting() const {
  port::MutexLock lock(&mu_);
  return waiters_.size();
}

size_t FakeClock::WaitingOf(std::chrono::nanoseconds length) const {
  port::MutexLock lock(&mu_);
  return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                           [&](const Waiter* w) { return w->length == length; }));
}

bool FakeClock::WaitForWaits(size_t count) const {
  return WaitBounded([&]() REQUIRES(mu_) { return waits_.size() >= count; });
}

bool FakeClock::WaitForWaitsOf(std::chrono::nanoseconds length, size_t count) const {
  return WaitBounded([&]() REQUIRES(mu_) {
    return static_cast<size_t>(std::count(waits_.begin(), waits_.end(), length)) >= count;
  });
}

bool FakeClock::WaitForWaiting(size_t count) const {
  return WaitBounded([&]() REQUIRES(mu_) { return waiters_.size() >= count; });
}

// The condition runs with mu_ held, so it reads the fields directly instead of calling the locking
// queries.
bool FakeClock::WaitBounded(const std::function<bool()>& done) const {
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, std::chrono::steady_clock::now() + kWaitBound, done);
}

bool FakeClock::Wait(port::CondVar* cv, port::Mutex* mu, SteadyTime deadline,
                     const std::function<bool()>& done) {
  Waiter waiter{deadline, {}, mu, cv};
  {
    port::MutexLock lock(&mu_);
    waiter.length = deadline - steady_now_;
    waits_.push_back(waiter.length);
    changed_.SignalAll();
  }
  // Only the first round may use up a skip; a wake-up that leaves the condition false goes back to
  // sleep without taking another.
  for (bool first = true;; first = false) {
    if (done()) return true;
    if (!BeginWait(&waiter, first)) return done();
    cv->Wait(mu);
    EndWait(&waiter, mu);
  }
}

bool FakeClock::BeginWait(Waiter* waiter, bool first) {
  port::MutexLock lock(&mu_);
  if (steady_now_ >= waiter->deadline) return false;
  if (first && skips_ > 0) {
    --skips_;
    return false;
  }
  waiters_.push_back(waiter);
  changed_.SignalAll();
  return true;
}

void FakeClock::EndWait(Waiter* waiter, port::Mutex* mu) {
  bool pinned;
  {
    port::MutexLock lock(&mu_);
    // Once it is off the list, no later Advance can pin this waiter, so its pins can only fall.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    changed_.SignalAll();
    pinned = waiter->pins > 0;
  }
  if (!pinned) return;
  // An Advance is about to take mu to signal this waiter: let it, as a
  // condition wait lets go of mu, and go on only once it is done.
  mu->Unlock();
  {
    port::MutexLock lock(&mu_);
    changed_.Wait(&mu_, [&]() REQUIRES(mu_) { return waiter->pins == 0; });
  }
  mu->Lock();
}

}  // namespace test
}  // namespace kova
