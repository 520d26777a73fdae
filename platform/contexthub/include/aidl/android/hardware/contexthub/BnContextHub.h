// Stand-in for the binding's service-side base of IContextHub. It reports the
// binding's interface version unless an implementation says otherwise.
// Create implementations with ndk::SharedRefBase::make.
#pragma once

#include <aidl/android/hardware/contexthub/IContextHub.h>

namespace aidl::android::hardware::contexthub {

class BnContextHub : public ::ndk::BnCInterface<IContextHub> {
 public:
  BnContextHub() = default;
  ~BnContextHub() override = default;

  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
};

}  // namespace aidl::android::hardware::contexthub
