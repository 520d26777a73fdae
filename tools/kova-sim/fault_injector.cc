/*
 * Keeps one slot per interposed call in armed_, shared under mu_ by the scenario's thread and the
 * timer thread. Apply() fills a slot and wakes the timer; a slot is emptied through
 * DisarmLocked(), whether by expiry, an `off` step, a replacement or Stop(), which also books the
 * failures and words the report line. Lines are gathered under the lock and sent after it is
 * released.
 */
#include "tools/kova-sim/fault_injector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/kova-sim/engine/scenario_injection.h"

namespace kova {
namespace simdevice {
namespace {

// The kernel keeps 15 characters of a thread's name: a longer name that the
// library asks for is cut (or refused), so only its first 15 characters can
// be matched.
constexpr size_t kThreadNameLength = 15;

std::string ErrnoName(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

}  // namespace

FaultInjector::FaultInjector(Report report) : report_(std::move(report)) {
  timer_ = std::thread([this] { Run(); });
}

FaultInjector::~FaultInjector() { Stop(); }

bool FaultInjector::Available(std::string* error) {
  if (!faults::Interposing()) {
    *error = "the fault-injection layer does not interpose this process's calls";
    return false;
  }
  // Every call name that a scenario can use must parse here, since Apply() silently ignores one
  // that does not.
  for (const std::string& name : engine::ScenarioInjection::Calls()) {
    faults::Call call;
    if (!faults::ParseCall(name, &call)) {
      *error = "the fault-injection layer has no call " + name;
      return false;
    }
  }
  return true;
}

faults::Fault FaultInjector::FaultOf(const engine::Injection& injection, uint64_t seed) {
  faults::Fault fault;
  fault.error = injection.error;
  // A negative count means no limit on the failures.
  fault.times = injection.times < 0 ? faults::Fault::kForever : injection.times;
  fault.probability = injection.rate;
  fault.seed = seed;
  // An injection that names no threads applies to the library's own.
  const std::vector<std::string>& names =
      injection.threads.empty() ? engine::ScenarioInjection::LibraryThreads() : injection.threads;
  for (const std::string& name : names) {
    fault.threadNamePrefixes.push_back(name.substr(0, kThreadNameLength));
  }
  return fault;
}

void FaultInjector::Apply(const engine::Step& step, uint64_t seed) {
  const engine::Injection& injection = step.injection;
  std::vector<std::string> lines;
  {
    port::MutexLock lock(&mu_);
    // Once the timer thread is ending, nothing would disarm a new fault on time.
    if (stopping_) return;
    if (injection.off) {
      for (int call = 0; call < kCalls; ++call) {
        if (injection.call != "all" &&
            injection.call != faults::CallName(static_cast<faults::Call>(call))) {
          continue;
        }
        const std::string line = DisarmLocked(call);
        if (!line.empty()) lines.push_back(line);
      }
    } else {
      faults::Call call;
      if (!faults::ParseCall(injection.call, &call)) return;  // checked by Available()
      const int index = static_cast<int>(call);
      // The fault being replaced is settled first, so its failures and call count are read before
      // the slot is overwritten.
      const std::string line = DisarmLocked(index);
      if (!line.empty()) lines.push_back(line);
      Armed& armed = armed_[static_cast<size_t>(index)];
      armed.armed = true;
      armed.error = injection.error;
      armed.since = Clock::now();
      armed.until = armed.since + step.duration;
      armed.callsBefore = faults::Calls(call);
      // Keeps an earlier total, and makes a call whose fault never fired show up in Totals() as 0.
      totals_.emplace(index, 0);
      faults::Arm(call, FaultOf(injection, seed));
      // The timer may be waiting without a deadline, or for one later than this fault's.
      changed_.SignalAll();
    }
  }
  Send(lines);
}

std::string FaultInjector::DisarmLocked(int call) {
  Armed& armed = armed_[static_cast<size_t>(call)];
  if (!armed.armed) return "";
  const faults::Call which = static_cast<faults::Call>(call);
  faults::Disarm(which);
  armed.armed = false;
  const uint64_t injected = faults::Injected(which);
  // Every thread's calls, kova-sim's own too: a thread of the library that
  // spins on a failing call shows as a count far above the usual.
  const uint64_t calls = faults::Calls(which) - armed.callsBefore;
  // Added rather than set, because a call can be armed several times in a run.
  totals_[call] += injected;
  char seconds[32];
  snprintf(seconds, sizeof(seconds), "%.1f",
           std::chrono::duration<double>(Clock::now() - armed.since).count());
  return std::string("inject ") + faults::CallName(which) +
         " disarmed: " + std::to_string(injected) + " failed with " + ErrnoName(armed.error) +
         " in " + seconds + " s, of " + std::to_string(calls) + (calls == 1 ? " call" : " calls") +
         " in the process";
}

void FaultInjector::Run() {
  for (;;) {
    std::vector<std::string> lines;
    {
      port::MutexLock lock(&mu_);
      if (!WaitForExpiryLocked(&lines)) return;
    }
    // Reported without the lock: the scenario's thread may arm meanwhile.
    Send(lines);
  }
}

// Each pass disarms what is due and finds the earliest time among the rest. With faults ending at
// 5 s and 8 s, the first call returns at 5 s with one line and the next waits until 8 s. A wake-up
// for any other reason just repeats the pass.
bool FaultInjector::WaitForExpiryLocked(std::vector<std::string>* lines) {
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (int call = 0; call < kCalls; ++call) {
      const Armed& armed = armed_[static_cast<size_t>(call)];
      if (!armed.armed) continue;
      if (armed.until <= now) {
        lines->push_back(DisarmLocked(call));
      } else {
        next = std::min(next, armed.until);
      }
    }
    if (!lines->empty()) return true;
    // No fault is armed, so only a signal from Apply() or Stop() can bring work.
    if (next == Clock::time_point::max()) {
      changed_.Wait(&mu_);
    } else {
      (void)changed_.WaitUntil(&mu_, next);
    }
  }
  return false;
}

void FaultInjector::Stop() {
  std::vector<std::string> lines;
  {
    port::MutexLock lock(&mu_);
    // A second call, such as the destructor's after an explicit Stop(), finds nothing left to
    // disarm or join.
    if (!stopping_) {
      for (int call = 0; call < kCalls; ++call) {
        const std::string line = DisarmLocked(call);
        if (!line.empty()) lines.push_back(line);
      }
      stopping_ = true;
      changed_.SignalAll();
    }
  }
  // Joined without the lock, which the timer thread needs to see stopping_. Its own reports are
  // finished by then, so the lines below come last.
  if (timer_.joinable()) timer_.join();
  Send(lines);
}

// Failures are booked at disarm, so a fault still armed adds nothing yet; after Stop() the totals
// are final.
std::map<std::string, uint64_t> FaultInjector::Totals() const {
  std::map<std::string, uint64_t> totals;
  port::MutexLock lock(&mu_);
  for (const auto& [call, count] : totals_) {
    totals[faults::CallName(static_cast<faults::Call>(call))] = count;
  }
  return totals;
}

void FaultInjector::Send(const std::vector<std::string>& lines) const {
  if (!report_) return;
  for (const std::string& line : lines) report_(line);
}

}  // namespace simdevice
}  // namespace kova
