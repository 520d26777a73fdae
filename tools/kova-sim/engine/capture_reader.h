// CaptureReader: reads a whole capture (sim/scenarios/capture.md) into its
// records, each with its line number, for kova-sim's `replay` step and
// kova-msg's `decode`. Every bad line is reported as "NAME:LINE: reason" and
// the good ones are kept; a header of another format version refuses the
// whole capture. A capture without a header is read as version 1 (hand-made
// ones may leave it out).
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/kova-sim/engine/capture_record.h"

namespace kova {
namespace engine {

struct Capture {
  std::string name;  // the file, as named in messages
  std::vector<CaptureRecord> records;
};

class CaptureReader {
 public:
  CaptureReader() = delete;

  // Larger files are refused rather than read whole.
  static constexpr size_t kMaxFileBytes = 256 * 1024 * 1024;

  // Reads `text`, named `name` in messages. True when every line is good;
  // otherwise `errors` holds one entry per bad line, and `capture` the good
  // lines' records.
  static bool Read(const std::string& text, const std::string& name, Capture* capture,
                   std::vector<std::string>* errors);
  // Reads the file at `path` (named `path` in messages); a file that cannot
  // be read is one error.
  static bool ReadFile(const std::string& path, Capture* capture, std::vector<std::string>* errors);
};

}  // namespace engine
}  // namespace kova
