// CaptureLine: the text form of one line of a capture, version 1
// (sim/scenarios/capture.md):
//
//   # kova-capture 1                                     the header, first line
//   [TIME] DIRECTION NANOAPP TYPE [FIELD=VALUE...] HEX   a HAL message
//   [TIME] DIRECTION packet [FIELD=VALUE...] HEX         a host message (socket)
//   [TIME] display STATE                                 a display change
//
// `#` starts a comment; blank lines hold nothing. Parse() reads one line into
// a CaptureRecord (or nothing), refusing a bad one with the reason; Format()
// writes a record so that Parse() reads it back the same. NANOAPP is one of
// the simulated device's nanoapps by name, or any ID in hex with 0x.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/capture_record.h"

namespace kova {
namespace engine {

class CaptureLine {
 public:
  CaptureLine() = delete;

  // The format's version, as its header names it.
  static constexpr int kVersion = 1;

  // The header: "# kova-capture 1", then `detail` (what wrote it) if any.
  static std::string Header(const std::string& detail);
  // Whether `text` is a header line ("# kova-capture V ..."); `version` gets V.
  static bool IsHeader(const std::string& text, std::string* version);
  // Whether `text` reads as a capture line at first sight: its first word
  // (after a time) is a direction or `display`. For telling a capture from
  // other text; Parse() decides whether it is a good one.
  static bool LooksLikeRecord(const std::string& text);

  // Parses one line. True with `record` set for a message or display line,
  // true with `record` empty for a blank or comment line; false with `error`
  // set (without the line number) for a bad one. `record->line` is left 0.
  static bool Parse(const std::string& text, std::optional<CaptureRecord>* record,
                    std::string* error);
  // The line of `record` (without a newline), its time written when set.
  static std::string Format(const CaptureRecord& record);

  // The nanoapps known by name: drop_detect, ip_health, ar_bridge and
  // structural_health. False for any other name.
  static bool NanoappId(const std::string& name, uint64_t* id);
  // The name of a known nanoapp; "" for any other ID.
  static std::string NanoappName(uint64_t id);
  // The word for a nanoapp in a line: its name, or its ID as 0x hex.
  static std::string NanoappWord(uint64_t id);
  // Reads a NANOAPP word: a known name, or an ID in hex with 0x.
  static bool ParseNanoapp(const std::string& word, uint64_t* id);

  // Hex bytes as the lines hold them: digit pairs, in groups that white
  // space, ':' or ',' separate, each group with an optional 0x; "-" alone is
  // no bytes. False with `error` naming the bad group.
  static bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);
  // Lower-case digit pairs without separators; "-" for no bytes.
  static std::string Hex(const std::vector<uint8_t>& bytes);
};

}  // namespace engine
}  // namespace kova
