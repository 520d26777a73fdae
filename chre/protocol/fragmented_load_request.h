// One fragment of a nanoapp load, the input of
// HostProtocolHost::encodeFragmentedLoadNanoappRequest. A plain value; the
// caller owns it.
#pragma once

#include <cstdint>
#include <vector>

namespace android {
namespace chre {

struct FragmentedLoadRequest {
  uint32_t fragmentId = 0;
  uint32_t transactionId = 0;
  uint64_t nanoappId = 0;
  uint32_t nanoappVersion = 0;
  uint32_t nanoappFlags = 0;
  uint32_t targetApiVersion = 0;
  uint32_t totalSize = 0;
  std::vector<uint8_t> binary;
};

}  // namespace chre
}  // namespace android
