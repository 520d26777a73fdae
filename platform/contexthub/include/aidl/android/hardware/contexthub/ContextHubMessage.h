// Stand-in for the context hub HAL's ContextHubMessage parcelable (NDK
// binding shape): one message between a host endpoint and a nanoapp. A plain
// value; copy and compare freely.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::contexthub {

class ContextHubMessage {
 public:
  int64_t nanoappId = 0;
  char16_t hostEndPoint = '\0';
  int32_t messageType = 0;
  std::vector<uint8_t> messageBody;
  std::vector<std::string> permissions;
  bool isReliable = false;
  int32_t messageSequenceNumber = 0;

  bool operator==(const ContextHubMessage& rhs) const {
    return std::tie(nanoappId, hostEndPoint, messageType, messageBody, permissions, isReliable,
                    messageSequenceNumber) ==
           std::tie(rhs.nanoappId, rhs.hostEndPoint, rhs.messageType, rhs.messageBody,
                    rhs.permissions, rhs.isReliable, rhs.messageSequenceNumber);
  }
  bool operator!=(const ContextHubMessage& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::contexthub
