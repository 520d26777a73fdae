#include "tools/kova-msg/host_message_splitter.h"

#include <vector>

#include "chre/protocol/host_protocol_common.h"

namespace kova {
namespace msg {

namespace {

// The verifier reads the buffer with the alignment of its fields, measured
// from the buffer's start: each try gets a copy at an aligned address.
bool Verifies(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> copy(data, data + size);
  return chre::HostProtocolCommon::verifyMessage(copy.data(), copy.size());
}

}  // namespace

size_t HostMessageSplitter::MessageLength(const uint8_t* data, size_t size) {
  // A longer prefix verifies whenever a shorter one does (each check is of
  // bytes within the buffer), so the shortest is found by bisection.
  const size_t window = size < kMaxMessageBytes ? size : kMaxMessageBytes;
  if (window == 0 || !Verifies(data, window)) return 0;
  size_t low = 0;        // does not verify
  size_t high = window;  // verifies
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (Verifies(data, middle)) {
      high = middle;
    } else {
      low = middle;
    }
  }
  size_t length = high;
  while (length % 4 != 0 && length < size && data[length] == 0) ++length;
  return length;
}

}  // namespace msg
}  // namespace kova
