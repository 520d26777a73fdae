// Stand-in for the context hub HAL's NanoappInfo parcelable (NDK binding
// shape): one entry of the hub's nanoapp list. A plain value; copy and
// compare freely.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::contexthub {

class NanoappInfo {
 public:
  int64_t nanoappId = 0;
  int32_t nanoappVersion = 0;
  bool enabled = false;
  std::vector<std::string> permissions;

  bool operator==(const NanoappInfo& rhs) const {
    return std::tie(nanoappId, nanoappVersion, enabled, permissions) ==
           std::tie(rhs.nanoappId, rhs.nanoappVersion, rhs.enabled, rhs.permissions);
  }
  bool operator!=(const NanoappInfo& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::contexthub
