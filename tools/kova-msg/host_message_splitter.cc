#include "tools/kova-msg/host_message_splitter.h"

#include <vector>

#include "chre/protocol/host_protocol_common.h"

namespace kova {
namespace msg {

size_t HostMessageSplitter::MessageLength(const uint8_t* data, size_t size) {
  // The verifier reads the buffer with the alignment of its fields, measured
  // from the buffer's start: the tries read one copy at an aligned address.
  const size_t window = size < kMaxMessageBytes ? size : kMaxMessageBytes;
  if (window == 0) return 0;
  const std::vector<uint8_t> copy(data, data + window);
  const auto verifies = [&copy](size_t length) {
    return chre::HostProtocolCommon::verifyMessage(copy.data(), length);
  };
  // A longer prefix verifies whenever a shorter one does (each check is of
  // bytes within the buffer), so the shortest is found by bisection.
  if (!verifies(window)) return 0;
  size_t low = 0;        // does not verify
  size_t high = window;  // verifies
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (verifies(middle)) {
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
