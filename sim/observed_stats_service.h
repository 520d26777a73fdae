// ObservedStatsService: the simulated device's stats service. It is the fake
// stats service (sim/fake_stats_service.h) with two additions: every atom that
// arrives is passed to an observer as it arrives (the simulated device prints
// it and records it for its expectations), and the service can be made slow,
// taking a set time over each call as a busy service would.
//
// Created with ndk::SharedRefBase::make. The observer is set once, before the
// service is published; the delay may change at any time. reportVendorAtom
// runs on the caller's thread (the library's reporting thread).
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "sim/fake_stats_service.h"

namespace kova {
namespace sim {

class ObservedStatsService : public FakeStatsService {
 public:
  using Observer = std::function<void(const ::aidl::android::frameworks::stats::VendorAtom&)>;

  explicit ObservedStatsService(Observer observer) : observer_(std::move(observer)) {}

  // Each later call takes `delay` before it returns (0: no delay).
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_.store(delay.count()); }

  ndk::ScopedAStatus reportVendorAtom(
      const ::aidl::android::frameworks::stats::VendorAtom& atom) override;

 private:
  const Observer observer_;
  std::atomic<int64_t> delay_ms_{0};
};

}  // namespace sim
}  // namespace kova
