// PayloadOutcome: what the library would do with one nanoapp message, as the
// payload inspectors find it; and the wording that they share.
#pragma once

#include <cstddef>
#include <string>

namespace kova {
namespace msg {

enum class PayloadOutcome {
  kReported,  // decoded and reported as an atom
  kHandled,   // acted on (logged, state changed) without an atom
  kDropped,   // dropped or refused: too short, of an unhandled type, or invalid
};

// " (the last N bytes are ignored)" for the bytes past a payload's size,
// or nothing when there are none.
inline std::string IgnoredBytesNote(size_t size, size_t payloadSize) {
  if (size <= payloadSize) return "";
  const size_t ignored = size - payloadSize;
  return ignored == 1 ? " (the last byte is ignored)"
                      : " (the last " + std::to_string(ignored) + " bytes are ignored)";
}

}  // namespace msg
}  // namespace kova
