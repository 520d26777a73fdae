// BpStats: the client proxy of a stats service, made by IStats::fromBinder.
// Holds a strong reference to the binder. Safe to call from any thread.
//
// Models the interface's one-way reportVendorAtom: the call hands a copy of
// the atom to the service's own delivery thread and returns at once, OK while
// the binder lives, STATUS_DEAD_OBJECT once it is dead; what the service then
// does with the atom (its own status) never reaches the caller. Deliberately
// simpler: no parcel, the copy is the transaction, and the service's queue
// is bounded in calls (STATUS_FAILED_TRANSACTION past it; see
// binder_standin/oneway_queue.h).
#pragma once

#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_interface_utils.h>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class BpStats : public ndk::BpCInterface<IStats> {
 public:
  explicit BpStats(const ndk::SpAIBinder& binder);
  ndk::ScopedAStatus reportVendorAtom(const VendorAtom& in_vendorAtom) override;
};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
