// BpStats: the client proxy of a stats service, made by IStats::fromBinder.
// Holds a strong reference to the binder; each call is forwarded to the
// service while it lives and fails with STATUS_DEAD_OBJECT once it is dead.
// Safe to call from any thread.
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
