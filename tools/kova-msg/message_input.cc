/*
 * Collects input into a byte vector under a size limit and, where asked, turns hex text into the
 * bytes it spells. ReadFile opens a file and shares ReadStream's loop; FromStream and FromFile add
 * the hex decision in FromData on top. Errors gain context on the way up, such as a path in front.
 */
#include "tools/kova-msg/message_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "tools/kova-msg/hex_text.h"

namespace kova {
namespace msg {

namespace {

bool ParseHexText(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  if (HexText::Parse(text, bytes, error)) return true;
  *error = "bad hex: " + *error;
  return false;
}

}  // namespace

bool MessageInput::ReadStream(std::istream& in, std::vector<uint8_t>* data, std::string* error) {
  data->clear();
  char chunk[65536];
  while (in) {
    in.read(chunk, sizeof chunk);
    const size_t count = static_cast<size_t>(in.gcount());
    // Tested before the bytes are added, so `data` never exceeds the limit: 67108864 bytes pass,
    // one more is refused.
    if (data->size() + count > kMaxInputBytes) {
      *error = "input larger than " + std::to_string(kMaxInputBytes) + " bytes";
      return false;
    }
    data->insert(data->end(), chunk, chunk + count);
  }
  // The read that meets the end of input sets failbit too, so only badbit marks a real error.
  if (in.bad()) {
    *error = "read error";
    return false;
  }
  return true;
}

bool MessageInput::ReadFile(const std::string& path, std::vector<uint8_t>* data,
                            std::string* error) {
  struct stat status;
  // Tested first because on Linux opening a directory for reading can succeed and fail only at the
  // first read. A failed stat() is left for the open below to report.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = "cannot read " + path + ": " + strerror(EISDIR);
    return false;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int openErrno = errno;
    *error =
        "cannot open " + path + (openErrno != 0 ? ": " + std::string(strerror(openErrno)) : "");
    return false;
  }
  errno = 0;
  if (ReadStream(file, data, error)) return true;
  // Saved before the string work below can change it.
  const int readErrno = errno;
  *error = path + ": " + *error;
  if (readErrno != 0) *error += std::string(" (") + strerror(readErrno) + ")";
  return false;
}

namespace {

// Raw bytes, or the bytes of hex text.
bool FromData(std::vector<uint8_t> data, std::vector<uint8_t>* bytes, std::string* error) {
  // Content that looks like hex but does not parse is an error; it is not taken as raw bytes
  // instead.
  if (HexText::LooksLikeHex(data)) {
    return ParseHexText(std::string(data.begin(), data.end()), bytes, error);
  }
  *bytes = std::move(data);
  return true;
}

}  // namespace

bool MessageInput::FromStream(std::istream& in, std::vector<uint8_t>* bytes, std::string* error) {
  std::vector<uint8_t> data;
  return ReadStream(in, &data, error) && FromData(std::move(data), bytes, error);
}

bool MessageInput::FromFile(const std::string& path, std::vector<uint8_t>* bytes,
                            std::string* error) {
  std::vector<uint8_t> data;
  if (!ReadFile(path, &data, error)) return false;
  if (FromData(std::move(data), bytes, error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool MessageInput::FromHexArguments(const std::vector<std::string>& arguments,
                                    std::vector<uint8_t>* bytes, std::string* error) {
  std::string text;
  for (const std::string& argument : arguments) text += argument + " ";
  return ParseHexText(text, bytes, error);
}

}  // namespace msg
}  // namespace kova
