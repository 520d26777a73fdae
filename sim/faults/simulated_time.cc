/*
 * Thin C++ controls over the C functions of time_table.h, which hold the state; the guards on
 * switching off and advancing are added here.
 */
#include "sim/faults/simulated_time.h"

#include "sim/faults/time_table.h"

namespace kova {
namespace faults {

void SimulateTime(bool on) {
  if (!on && kova_time_offset() != 0) return;
  kova_time_set_simulated(on ? 1 : 0);
}

bool TimeSimulated() { return kova_time_is_simulated() != 0; }

uint64_t AdvanceTime(std::chrono::nanoseconds by) {
  // A refused advance wakes nobody and returns 0, the same value as a complete one.
  if (!TimeSimulated() || by.count() <= 0) return 0;
  return kova_time_advance(by.count());
}

std::chrono::nanoseconds TimeAdvanced() { return std::chrono::nanoseconds(kova_time_offset()); }

uint64_t BlockedTimedWaits() { return kova_time_blocked_waits(); }

// Adds to a per-thread count, so scopes nest and must end on the thread that began them.
ScopedRealTime::ScopedRealTime() { kova_time_real_scope(1); }
ScopedRealTime::~ScopedRealTime() { kova_time_real_scope(-1); }

}  // namespace faults
}  // namespace kova
