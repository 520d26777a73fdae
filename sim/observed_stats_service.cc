#include "sim/observed_stats_service.h"

#include <thread>

namespace kova {
namespace sim {

ndk::ScopedAStatus ObservedStatsService::reportVendorAtom(
    const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  // The simulated service's own processing time, not a wait for anything.
  const int64_t delay_ms = delay_ms_.load();
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  ndk::ScopedAStatus status = FakeStatsService::reportVendorAtom(atom);
  if (observer_) observer_(atom);
  return status;
}

}  // namespace sim
}  // namespace kova
