// HostMessageSplitter: finds where a host message ends in bytes that may hold
// more than one back to back (a raw capture of several packets, a dump), so
// that decode reads each one and reports what is left over rather than
// ignoring it: the verifier accepts a buffer that holds a message followed by
// anything.
//
// A host message is a FlatBuffers buffer without a size prefix, so its end is
// found from its content: the shortest prefix that the library's verifier
// accepts holds every byte that the message refers to, and the builder pads
// the buffer after that with fewer than four zero bytes (to the alignment of
// its length field) and before its root offset, never at its end otherwise.
// So the message is that prefix, rounded up over zero bytes to a multiple of
// four. Whole zero words after it are not the message's: they are left for
// the caller to report (a message never starts with one, as its root offset
// is never 0).
//
// A class of static functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova {
namespace msg {

class HostMessageSplitter {
 public:
  HostMessageSplitter() = delete;

  // The largest host message looked for: twice what the library's socket
  // client receives in one packet.
  static constexpr size_t kMaxMessageBytes = 65536;

  // The length of the host message at the start of `data`, as above; 0 when
  // no prefix of the first kMaxMessageBytes of the `size` bytes verifies.
  static size_t MessageLength(const uint8_t* data, size_t size);
};

}  // namespace msg
}  // namespace kova
