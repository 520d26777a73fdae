// FaultInjector: carries out a scenario's `inject` steps. It arms a fault of
// the fault-injection layer (sim/faults/faults.h, which kova-sim links ahead
// of the C library) for one of the library's system calls, filtered to the
// threads where the library's code runs, and disarms it when its time is up,
// at an `inject CALL off` step, or when the run ends. It counts the failures
// injected into each call over the whole run, and reports each fault as it
// is disarmed.
//
// Owned by SimDevice, which makes one only for a scenario with `inject` steps:
// its timer thread then runs from before the library is loaded until Stop(),
// so that a resources check sees it at the mark and at the end. Apply() and
// Stop() are called from the scenario's thread; the timer thread disarms
// what expires and calls `report` (never under the injector's lock). Every
// member is safe to call from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/faults/faults.h"
#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace simdevice {

class FaultInjector {
 public:
  using Clock = std::chrono::steady_clock;
  // Receives one line per disarmed fault: what failed, how often, how long.
  using Report = std::function<void(const std::string& text)>;

  explicit FaultInjector(Report report);
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Whether this process's calls go through the layer; without it, no
  // `inject` step can work. `error` says why not.
  static bool Available(std::string* error);

  // Carries out an `inject` step: arms its fault with the draws of `seed`
  // (replacing the call's armed one), or disarms.
  void Apply(const engine::Step& step, uint64_t seed) EXCLUDES(mu_);
  // Disarms every fault and ends the timer thread; later steps do nothing.
  void Stop() EXCLUDES(mu_);
  // Failures injected per call (C name) over the run, of calls that had a
  // fault armed.
  std::map<std::string, uint64_t> Totals() const EXCLUDES(mu_);

 private:
  static constexpr int kCalls = faults::kCallCount;

  struct Armed {
    bool armed = false;
    int error = 0;
    Clock::time_point since;
    Clock::time_point until;
    uint64_t callsBefore = 0;  // the layer's count of the call when armed
  };

  static faults::Fault FaultOf(const engine::Injection& injection, uint64_t seed);
  // Disarms `call` and books its failures; returns the report line, or ""
  // when nothing was armed.
  std::string DisarmLocked(int call) REQUIRES(mu_);
  // The timer thread: disarms each fault when its time is up.
  void Run() EXCLUDES(mu_);
  // Waits until a fault's time is up and disarms it (and any other that is
  // due), adding the report lines to `lines`; false once Stop() was called.
  bool WaitForExpiryLocked(std::vector<std::string>* lines) REQUIRES(mu_);
  void Send(const std::vector<std::string>& lines) const;

  const Report report_;

  mutable port::Mutex mu_;
  port::CondVar changed_;
  std::array<Armed, kCalls> armed_ GUARDED_BY(mu_);
  // Calls that had a fault armed at some time, and their failures.
  std::map<int, uint64_t> totals_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;

  std::thread timer_;  // started last in the constructor, joined by Stop()
};

}  // namespace simdevice
}  // namespace kova
