#include "tools/kova-sim/engine/observed_stats_service.h"

#include <thread>

namespace kova {
namespace engine {

using Clock = std::chrono::steady_clock;

void ObservedStatsService::StallFor(std::chrono::milliseconds duration) {
  const Clock::time_point until = Clock::now() + duration;
  stalled_until_ns_.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count());
}

ndk::ScopedAStatus ObservedStatsService::reportVendorAtom(
    const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  // The simulated service's own processing time and its hang, not waits for
  // anything.
  const int64_t delay_ms = delay_ms_.load();
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  for (;;) {
    const Clock::time_point until{std::chrono::nanoseconds(stalled_until_ns_.load())};
    if (Clock::now() >= until) break;
    std::this_thread::sleep_until(until);
  }
  ndk::ScopedAStatus status = sim::FakeStatsService::reportVendorAtom(atom);
  if (observer_) observer_(atom, status.isOk());
  return status;
}

}  // namespace engine
}  // namespace kova
