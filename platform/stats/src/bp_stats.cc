#include <aidl/android/frameworks/stats/BpStats.h>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

BpStats::BpStats(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}

ndk::ScopedAStatus BpStats::reportVendorAtom(const VendorAtom& in_vendorAtom) {
  // oneway: the service's status is its own.
  return transactOneway(
      [atom = in_vendorAtom](IStats& service) { (void)service.reportVendorAtom(atom); });
}

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
