/*
 * Turns a binder into a stats proxy once its interface has been checked.
 */
#include <aidl/android/frameworks/stats/BpStats.h>
#include <aidl/android/frameworks/stats/IStats.h>

#include <cstring>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

const char* const IStats::descriptor = "android.frameworks.stats.IStats";

std::shared_ptr<IStats> IStats::fromBinder(const ndk::SpAIBinder& binder) {
  // The null test runs first, so GetDescriptor gets a real binder; strcmp compares the text, not
  // the pointers.
  if (binder.get() == nullptr ||
      std::strcmp(binder_standin::GetDescriptor(binder.get()), descriptor) != 0) {
    return nullptr;
  }
  return ndk::SharedRefBase::make<BpStats>(binder);
}

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
