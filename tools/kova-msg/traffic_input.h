// TrafficReader and TrafficInput: what `kova-msg decode` reads, as entries
// in the order of the input, each with where it was (its line, or its byte
// offset). They tell the input's form by its first line that holds anything:
//   - a capture (sim/scenarios/capture.md): its header, or a first line
//     that holds a message or display change. One entry per line, bad lines
//     included, each with its reason;
//   - an xxd or hexdump -C dump (HexDumpReader): its bytes, read as below;
//   - hex text, one message per line or wrapped over lines (as xxd -p
//     prints), with # comments: its bytes, read as below; a line whose bytes
//     hold no message is reported, and reading goes on at the next line;
//   - anything else, raw bytes: as below, to the end.
// Bytes are read one host message after another (HostMessageSplitter);
// bytes after a message that hold none are its trailing bytes, and bytes
// that hold none from their start an entry of their own: never dropped.
//
// TrafficInput: a class of static functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/capture_record.h"

namespace kova {
namespace msg {

struct TrafficEntry {
  enum class Kind {
    kHostMessage,  // `bytes` are one host message (it verifies)
    kRecord,       // `record` is a line of a capture
    kUnreadable,   // `error` says why: bytes that hold no host message, a bad line
  };
  Kind kind = Kind::kUnreadable;
  int line = 0;                  // from 1; 0 for raw bytes
  std::optional<size_t> offset;  // where `bytes` start in the input's bytes
  std::vector<uint8_t> bytes;
  // kHostMessage: the bytes after it that hold no message, which the
  // library's verifier accepts as part of it (reported, not refused).
  std::vector<uint8_t> trailing;
  size_t trailingOffset = 0;  // where `trailing` starts in the input's bytes
  engine::CaptureRecord record;
  std::string error;
};

struct Traffic {
  enum class Form { kRawBytes, kHexText, kDump, kCapture };
  Form form = Form::kRawBytes;
  std::vector<TrafficEntry> entries;
};

// Reads decode's input as it comes, one entry at a time, holding only a
// window of it (kWindowBytes ahead of the entry, and the entry): its memory
// stays flat whatever the input's length. The form is told by the input's
// first lines, up to the first that holds anything (FormOf). Bytes that hold
// no message up to the end (of the input, or with lines of their line) are
// held whole, as one entry (or trailing bytes) of at most kMaxRunBytes, and
// one more for the rest of them.
// One thread; the stream is the caller's and must outlive it.
class TrafficReader {
 public:
  static constexpr size_t kMaxRunBytes = 64 * 1024 * 1024;
  static constexpr size_t kWindowBytes = 4 * 65536;

  explicit TrafficReader(std::istream& in);
  // Bytes already read, taken as raw bytes (decode --hex).
  explicit TrafficReader(const std::vector<uint8_t>& bytes);
  ~TrafficReader();
  TrafficReader(const TrafficReader&) = delete;
  TrafficReader& operator=(const TrafficReader&) = delete;

  // The next entry: true; false at the end, or with `error` set when the
  // input does not read from here on (a bad hex line, a dump that does not
  // read back, a capture of another format version, a read error), or when
  // it held no entry at all (empty input).
  bool Next(TrafficEntry* entry, std::string* error);
  // Its form (read by the first Next()).
  Traffic::Form form() const;
  // The number of bytes read so far.
  size_t bytesRead() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

class TrafficInput {
 public:
  TrafficInput() = delete;

  // The form of `data`, as above: told by its lines up to the first that
  // holds anything (raw bytes when these hold a zero byte).
  static Traffic::Form FormOf(const std::vector<uint8_t>& data);

  // Reads all of `data` (TrafficReader). False, with `error`, when the input
  // as a whole does not read: empty input (no bytes, no line of a capture),
  // hex text with a bad group, a dump that does not read back, a capture of
  // another format version.
  static bool Read(const std::vector<uint8_t>& data, Traffic* traffic, std::string* error);

  // Bytes already read (decode --hex): host messages one after another.
  // False, with `error`, when there are none.
  static bool FromBytes(const std::vector<uint8_t>& bytes, Traffic* traffic, std::string* error);
};

}  // namespace msg
}  // namespace kova
