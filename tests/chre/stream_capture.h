// Captures what the process writes to standard output or standard error for
// a scope: the stream's descriptor is pointed at a temporary file, and put
// back by Finish() or the destructor. Only what reached the descriptor counts:
// text still buffered in the FILE when the capture ends is not captured (it
// goes to the real stream later), so a writer that does not flush shows.
//
// While a capture runs, everything written to that descriptor by any thread
// lands in the file, test failure messages included: finish the capture
// before asserting on what it holds. At most one capture per stream at a time.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kova {
namespace test {

class StreamCapture {
 public:
  // `stream` is stdout or stderr.
  explicit StreamCapture(FILE* stream) : stream_(stream), file_(tmpfile()) {
    fflush(stream_);
    saved_ = dup(fileno(stream_));
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), fileno(stream_));
  }
  ~StreamCapture() { Finish(); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Puts the stream back and returns what was written since construction;
  // later calls return "".
  std::string Finish() {
    std::string text;
    if (saved_ < 0) return text;
    // No flush here: what the code under test left in the stream's buffer
    // was not written while the capture ran.
    dup2(saved_, fileno(stream_));
    close(saved_);
    saved_ = -1;
    if (file_ == nullptr) return text;
    rewind(file_);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  FILE* const stream_;
  FILE* file_;
  int saved_ = -1;
};

// The lines of `text` (each without its newline) with the source line
// number of a host log line ("function:123: ...") replaced by '#', so that a
// test can compare them without pinning line numbers. A line that does not
// end in a newline is kept as it is.
inline std::vector<std::string> HostLogStreamLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t digits = colon + 1;
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (digits > colon + 1 && digits < line.size() && line[digits] == ':') {
        line.replace(colon + 1, digits - colon - 1, "#");
      }
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace test
}  // namespace kova
