/*
 * Passes atoms on to the service object behind the binder.
 */
#include <aidl/android/frameworks/stats/BpStats.h>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

BpStats::BpStats(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}

ndk::ScopedAStatus BpStats::reportVendorAtom(const VendorAtom& in_vendorAtom) {
  // The local shared_ptr keeps the service alive until the forwarded call returns.
  std::shared_ptr<IStats> service = target();
  return service != nullptr ? service->reportVendorAtom(in_vendorAtom) : deadObject();
}

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
