// TrafficInput: what `kova-msg decode` reads, as entries in the order of the
// input, each with where it was (its line, or its byte offset). It tells the
// input's form by its content:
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
// A class of static functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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
  sim::CaptureRecord record;
  std::string error;
};

struct Traffic {
  enum class Form { kRawBytes, kHexText, kDump, kCapture };
  Form form = Form::kRawBytes;
  std::vector<TrafficEntry> entries;
};

class TrafficInput {
 public:
  TrafficInput() = delete;

  // The form of `data`, as above.
  static Traffic::Form FormOf(const std::vector<uint8_t>& data);

  // Reads `data`. False, with `error`, when the input as a whole does not
  // read: empty input (no bytes, no line of a capture), hex text with a bad
  // group, a dump that does not read back, a capture of another format
  // version.
  static bool Read(const std::vector<uint8_t>& data, Traffic* traffic, std::string* error);

  // Bytes already read (decode --hex): host messages one after another.
  // False, with `error`, when there are none.
  static bool FromBytes(const std::vector<uint8_t>& bytes, Traffic* traffic, std::string* error);
};

}  // namespace msg
}  // namespace kova
