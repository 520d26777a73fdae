// IStats: the stats service interface (android.frameworks.stats, version 2),
// stand-in for the NDK binding. The service side implements it on BnStats;
// a client turns the service's binder into a BpStats proxy with fromBinder().
// Safe to call from any thread. Models the interface's one method that the
// library calls, reportVendorAtom, which is oneway; deliberately simpler: it
// has no other method.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <memory>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class IStats : public ndk::ICInterface {
 public:
  // "android.frameworks.stats.IStats"; the service runs as descriptor + "/default".
  static const char* const descriptor;

  // A proxy for the stats service behind `binder`, or null when the binder is
  // null or serves another interface.
  static std::shared_ptr<IStats> fromBinder(const ndk::SpAIBinder& binder);

  // Hands one atom to the service. oneway: through a proxy the status says
  // only whether the call reached a live service, never what it did there.
  virtual ndk::ScopedAStatus reportVendorAtom(const VendorAtom& in_vendorAtom) = 0;
};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
