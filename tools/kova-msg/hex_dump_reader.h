// HexDumpReader: reads back the dumps that engineers paste from a terminal,
// offset, hex columns and ASCII:
//
//   xxd (any -c, -g, -u):
//     00000000: 1000 0000 0000 0a00 1000 0700 0800 0e00  ................
//   hexdump -C (or -v -C):
//     00000000  10 00 00 00 00 00 0a 00  10 00 07 00 08 00 0e 00  |................|
//     00000040
//
// Each line's ASCII column must be what the dump tool prints for its bytes
// (printable ASCII as itself, every other byte as '.'), and each offset must
// follow on from the bytes before it; anything else is refused with the line
// and the reason, rather than read as other bytes: little-endian groups
// (xxd -e) and bits (xxd -b) fail the ASCII check, lines left out (a '*' line
// of xxd -a or hexdump without -v) the offsets. Trailing blanks may be
// missing from a line (an editor may have trimmed them).
//
// A class of static functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace msg {

class HexDumpReader {
 public:
  HexDumpReader() = delete;

  enum class Style { kXxd, kHexdumpC };

  // One line of the input, with its number (from 1).
  struct Line {
    int number = 0;
    std::string text;
  };

  // Whether `text` looks like a line of a dump, and of which style.
  static bool Recognise(const std::string& text, Style* style);

  // Reads `lines` (blank ones left out) of a dump of `style` into `bytes`,
  // with the input line of each byte in `lineOfByte`. False, with `error`
  // ("line N: reason"), on a line that does not read back. `swapped`, when
  // given, gets the bytes as they would be if each hex group were a
  // little-endian word (as xxd -e prints), which the ASCII column cannot
  // tell apart when no byte is printable: the caller may compare.
  static bool Read(Style style, const std::vector<Line>& lines, std::vector<uint8_t>* bytes,
                   std::vector<int>* lineOfByte, std::string* error,
                   std::vector<uint8_t>* swapped = nullptr);
};

}  // namespace msg
}  // namespace kova
