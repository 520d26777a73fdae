// BnStats: the base of a stats service implementation. A service derives from
// it, implements reportVendorAtom, is created with ndk::SharedRefBase::make
// (on the service's side: that starts its delivery thread, "stats:oneway")
// and registered under asBinder().
//
// Models the interface's rule that reportVendorAtom is oneway: a call through
// a proxy (BpStats) runs later on the service's delivery thread, one at a
// time in call order, never on the caller's; its status goes nowhere.
// Deliberately simpler: one delivery thread per service object (see
// binder_standin/oneway_queue.h). A direct call on the object itself runs on
// the calling thread, as a local call in the service's process does.
#pragma once

#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_interface_utils.h>
#include <binder_standin/oneway_queue.h>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class BnStats : public ndk::BnCInterface<IStats>, public binder_standin::OnewayServer {
 public:
  BnStats() : OnewayServer("stats:oneway") {}
  binder_standin::OnewayServer* onewayServer() override { return this; }
};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
