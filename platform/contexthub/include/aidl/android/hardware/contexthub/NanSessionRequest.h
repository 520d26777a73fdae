// Stand-in for the context hub HAL's NanSessionRequest parcelable (NDK
// binding shape): the hub asks the host to enable or disable a NAN session.
// A plain value; copy and compare freely.
#pragma once

namespace aidl::android::hardware::contexthub {

class NanSessionRequest {
 public:
  bool enable = false;

  bool operator==(const NanSessionRequest& rhs) const { return enable == rhs.enable; }
  bool operator!=(const NanSessionRequest& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::contexthub
