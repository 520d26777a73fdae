// MessageInput reads the bytes that kova-msg inspects:
//   - from a file or a stream (standard input): raw bytes, unless the
//     content is hex text (HexText::LooksLikeHex), which is then parsed;
//   - from command-line arguments: hex text, the arguments joined by spaces.
// Inputs larger than kMaxInputBytes are refused rather than read whole.
// A class of static functions; safe from any thread (the stream is the
// caller's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace kova {
namespace msg {

class MessageInput {
 public:
  MessageInput() = delete;

  // Larger than any host message that a socket carries.
  static constexpr size_t kMaxInputBytes = 64 * 1024 * 1024;

  // Each returns false with a reason in `error` on a read error, an input
  // that is too large or hex text that does not parse.
  static bool FromStream(std::istream& in, std::vector<uint8_t>* bytes, std::string* error);
  static bool FromFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
  // The same, with the content as it is (hex text left as text), for
  // readers that tell its form themselves (TrafficInput).
  static bool ReadStream(std::istream& in, std::vector<uint8_t>* data, std::string* error);
  static bool ReadFile(const std::string& path, std::vector<uint8_t>* data, std::string* error);
  static bool FromHexArguments(const std::vector<std::string>& arguments,
                               std::vector<uint8_t>* bytes, std::string* error);
};

}  // namespace msg
}  // namespace kova
