// ObservedStatsService: the simulated device's stats service. It is the fake
// stats service (sim/fake_stats_service.h) with three additions: every atom
// that arrives is passed to an observer as its call returns, with whether the
// service accepted it (the simulated device prints it and records it for its
// expectations and its books); the service can be made slow, taking a set
// time over each call as a busy service would; and it can stall, holding
// every call until a set moment as a hung service would. The library's call
// is one-way: slow and stalled calls hold the service's own thread, while the
// library's reporter goes on handing it atoms, which wait in the service's
// queue; a refusal is the service's own record.
//
// The simulated device keeps its own record of what arrived (its
// ObservationLog), so this service keeps none (FakeStatsService::KeepAtoms).
//
// Created with ndk::SharedRefBase::make, on the device's main thread. The
// observer is set once, before the service is published; the delay and the
// stall may change at any time. reportVendorAtom, and so the observer, runs
// on the service's delivery thread (BnStats).
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "sim/fake_stats_service.h"

namespace kova {
namespace engine {

class ObservedStatsService : public sim::FakeStatsService {
 public:
  // `accepted`: the call returned OK (false while the service fails calls).
  using Observer =
      std::function<void(const ::aidl::android::frameworks::stats::VendorAtom&, bool accepted)>;

  explicit ObservedStatsService(Observer observer) : observer_(std::move(observer)) {
    KeepAtoms(false);
  }

  // Each later call takes `delay` before it returns (0: no delay).
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_.store(delay.count()); }
  // Every call, those already waiting included, is held until `duration`
  // from now has passed.
  void StallFor(std::chrono::milliseconds duration);

  ndk::ScopedAStatus reportVendorAtom(
      const ::aidl::android::frameworks::stats::VendorAtom& atom) override;

 private:
  const Observer observer_;
  std::atomic<int64_t> delay_ms_{0};
  // The end of the stall, in steady-clock nanoseconds since its epoch.
  std::atomic<int64_t> stalled_until_ns_{0};
};

}  // namespace engine
}  // namespace kova
