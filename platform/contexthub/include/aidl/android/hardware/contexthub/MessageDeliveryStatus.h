// Stand-in for the context hub HAL's MessageDeliveryStatus parcelable (NDK
// binding shape): the outcome of a reliable message. A plain value; copy and
// compare freely.
#pragma once

#include <cstdint>
#include <tuple>

namespace aidl::android::hardware::contexthub {

class MessageDeliveryStatus {
 public:
  int32_t messageSequenceNumber = 0;
  // 0 when the message was delivered; otherwise the hub's error code.
  int32_t errorCode = 0;

  bool operator==(const MessageDeliveryStatus& rhs) const {
    return std::tie(messageSequenceNumber, errorCode) ==
           std::tie(rhs.messageSequenceNumber, rhs.errorCode);
  }
  bool operator!=(const MessageDeliveryStatus& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::contexthub
