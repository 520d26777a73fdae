// BnStats: the base of a stats service implementation. A service derives from
// it, implements reportVendorAtom, is created with ndk::SharedRefBase::make and
// registered under asBinder(). Calls arrive on the caller's thread.
#pragma once

#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_interface_utils.h>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class BnStats : public ndk::BnCInterface<IStats> {};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
