// HexText converts between bytes and the hex text that engineers paste from
// logs and captures. Accepted text: hex digit pairs in groups separated by
// white space, ':' or ','; each group may start with "0x" or "0X" and must
// hold an even number of digits ("0a:0b", "0x0a0b", "0a 0b" and "0A0B" are
// the same two bytes). A class of static functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace msg {

class HexText {
 public:
  HexText() = delete;

  // Lower-case hex digits, two per byte, no separators.
  static std::string Encode(const uint8_t* data, size_t size);
  static std::string Encode(const std::vector<uint8_t>& bytes);

  // Parses `text` into `bytes` (replacing their contents). False, with a
  // reason in `error` naming the offending group, on any other character, a
  // group with an odd number of digits or a bare "0x".
  static bool Parse(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);

  // True if `data` holds at least one hex digit and nothing but the
  // characters of hex text (digits, separators, 'x' and 'X'), or only
  // separators (hex text of no bytes, e.g. a lone line feed). A FlatBuffers
  // buffer never does: its leading root offset holds zero bytes.
  static bool LooksLikeHex(const std::vector<uint8_t>& data);
};

}  // namespace msg
}  // namespace kova
