// Stand-in for the binding's service-side base of IContextHubCallback: it
// supplies the interface version and hash. Create implementations with
// ndk::SharedRefBase::make.
#pragma once

#include <aidl/android/hardware/contexthub/IContextHubCallback.h>

namespace aidl::android::hardware::contexthub {

class BnContextHubCallback : public ::ndk::BnCInterface<IContextHubCallback> {
 public:
  BnContextHubCallback() = default;
  ~BnContextHubCallback() override = default;

  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;
};

}  // namespace aidl::android::hardware::contexthub
