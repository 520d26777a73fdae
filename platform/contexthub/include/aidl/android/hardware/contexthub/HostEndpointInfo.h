// Stand-in for the context hub HAL's HostEndpointInfo parcelable (NDK
// binding shape): a host endpoint as it is registered with the hub. A plain
// value; copy and compare freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace aidl::android::hardware::contexthub {

class HostEndpointInfo {
 public:
  enum class Type : int32_t {
    FRAMEWORK = 1,
    APP = 2,
    NATIVE = 3,
  };

  char16_t hostEndpointId = '\0';
  Type type = Type(0);
  std::optional<std::string> packageName;
  std::optional<std::string> attributionTag;

  bool operator==(const HostEndpointInfo& rhs) const {
    return std::tie(hostEndpointId, type, packageName, attributionTag) ==
           std::tie(rhs.hostEndpointId, rhs.type, rhs.packageName, rhs.attributionTag);
  }
  bool operator!=(const HostEndpointInfo& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::contexthub
