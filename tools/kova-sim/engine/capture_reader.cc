/*
 * Loads a capture in two steps: ReadFile() checks the file and pulls it into one string, then
 * Read() splits that into lines and has CaptureLine::Parse() judge each one. Messages are appended
 * to the caller's `errors`, which neither step clears. When ReadFile() itself refuses a file,
 * `capture` keeps what it held; once Read() runs, its old content is gone.
 */
#include "tools/kova-sim/engine/capture_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "tools/kova-sim/engine/capture_line.h"

namespace kova {
namespace engine {

bool CaptureReader::Read(const std::string& text, const std::string& name, Capture* capture,
                         std::vector<std::string>* errors) {
  *capture = Capture();
  capture->name = name;
  // `errors` may come in with entries of earlier captures, so success is judged by growth: 2
  // entries before and 3 after means one bad line here.
  const size_t errors_before = errors->size();
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // getline() drops only the '\n', so a CRLF file would leave a '\r' on every line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string version;
    if (number == 1 && CaptureLine::IsHeader(line, &version) &&
        version != std::to_string(CaptureLine::kVersion)) {
      errors->push_back(name + ":1: the capture is of format version " + version +
                        "; this reads version " + std::to_string(CaptureLine::kVersion));
      capture->records.clear();
      return false;
    }
    std::optional<CaptureRecord> record;
    std::string error;
    if (!CaptureLine::Parse(line, &record, &error)) {
      errors->push_back(name + ":" + std::to_string(number) + ": " + error);
    } else if (record) {
      record->line = number;
      capture->records.push_back(std::move(*record));
    }
  }
  return errors->size() == errors_before;
}

bool CaptureReader::ReadFile(const std::string& path, Capture* capture,
                             std::vector<std::string>* errors) {
  // Only a file: a device or a pipe could block, or never end.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    errors->push_back(path + ": cannot read the capture: " + strerror(errno));
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    errors->push_back(path + ": cannot read the capture: not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) > kMaxFileBytes) {
    errors->push_back(path + ": the capture is larger than " + std::to_string(kMaxFileBytes) +
                      " bytes");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors->push_back(path + ": cannot read the capture: " + strerror(errno));
    return false;
  }
  std::string text;
  char chunk[65536];
  // The last read() comes up short and fails the stream, yet gcount() still counts its bytes; they
  // are appended before the loop ends.
  while (in) {
    in.read(chunk, sizeof(chunk));
    const size_t count = static_cast<size_t>(in.gcount());
    // The file can grow after stat(), so the limit is checked again before each append.
    if (text.size() + count > kMaxFileBytes) {
      errors->push_back(path + ": the capture is larger than " + std::to_string(kMaxFileBytes) +
                        " bytes");
      return false;
    }
    text.append(chunk, count);
  }
  if (in.bad()) {
    errors->push_back(path + ": cannot read the capture: read error");
    return false;
  }
  return Read(text, path, capture, errors);
}

}  // namespace engine
}  // namespace kova
