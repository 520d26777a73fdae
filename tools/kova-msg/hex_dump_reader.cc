#include "tools/kova-msg/hex_dump_reader.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "sim/text/hex_groups.h"

namespace kova {
namespace msg {

namespace {

int DigitValue(char c) { return text::HexDigitValue(c); }

// The length of the run of hex digits at `at`.
size_t DigitsAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && DigitValue(text[end]) >= 0) ++end;
  return end - at;
}

std::string HexOffset(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// What the dump tools print for `bytes` in their ASCII column.
std::string AsciiColumn(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t byte : bytes)
    text += byte >= 0x20 && byte <= 0x7e ? static_cast<char>(byte) : '.';
  return text;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// Why a line does not read.
struct Refusal {
  std::string reason;
};

// Hex groups separated by single blanks (hexdump -C: also the two blanks in
// the middle): pairs of digits. `swapped` gets the bytes with each group's
// reversed, as a little-endian word.
std::vector<uint8_t> HexColumns(const std::string& text, std::vector<uint8_t>* swapped) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t digits = DigitsAt(text, i);
    if (digits == 0 || digits % 2 != 0) {
      throw Refusal{"'" + text.substr(i, digits == 0 ? 1 : digits) +
                    "' in the hex columns is not pairs of hex digits"};
    }
    for (size_t k = i; k < i + digits; k += 2) {
      bytes.push_back(static_cast<uint8_t>(DigitValue(text[k]) * 16 + DigitValue(text[k + 1])));
    }
    // The last `digits / 2` bytes are this group's own, so walking back from the end of `bytes`
    // reverses just them: "1000" adds 10 00 to `bytes` and 00 10 to `swapped`. Single-byte groups
    // come out the same in both.
    swapped->insert(swapped->end(), bytes.rbegin(), bytes.rbegin() + digits / 2);
    i += digits;
  }
  return bytes;
}

void CheckAscii(const std::vector<uint8_t>& bytes, const std::string& column) {
  // Both sides are trimmed because blanks at the end may stand for 0x20 bytes: 41 20 prints as "A
  // ", and a line cut to "A" still matches.
  if (TrimRight(column) == TrimRight(AsciiColumn(bytes))) return;
  throw Refusal{
      "its ASCII column does not match its hex bytes (little-endian groups, as xxd -e "
      "prints, or bits, as xxd -b prints, do not read back; dump with xxd or hexdump -C)"};
}

// xxd: OFFSET: HEX  ASCII. The ASCII column is the line's last characters,
// after two blanks or more.
std::vector<uint8_t> XxdLine(const std::string& text, uint64_t* offset,
                             std::vector<uint8_t>* swapped) {
  const size_t colon = text.find(':');
  *offset = strtoull(text.substr(0, colon).c_str(), nullptr, 16);
  const std::string rest = TrimRight(text.substr(colon + 1));
  // `rest` starts with the blank after the colon, so the search begins at 1, on the first hex
  // digit.
  const size_t gap = rest.find("  ", 1);
  if (gap == std::string::npos) {
    throw Refusal{"it has no ASCII column after its hex columns (two blanks, then the text)"};
  }
  const std::vector<uint8_t> bytes = HexColumns(rest.substr(0, gap), swapped);
  size_t ascii = gap;
  while (ascii < rest.size() && rest[ascii] == ' ') ++ascii;
  // A column that starts with blanks (bytes 0x20) is told from the padding
  // by its length.
  const std::string expected = TrimRight(AsciiColumn(bytes));
  std::string column = rest.substr(ascii);
  // For bytes 20 20 41 the skip above leaves "A", shorter than the expected "  A", so the last
  // three characters of the line are taken instead. The second condition keeps that slice from
  // reaching back into the hex columns.
  if (column.size() < expected.size() && rest.size() - gap >= expected.size()) {
    column = rest.substr(rest.size() - expected.size());
  }
  CheckAscii(bytes, column);
  return bytes;
}

// hexdump -C: OFFSET  HEX  |ASCII|, or the closing OFFSET alone.
std::vector<uint8_t> HexdumpLine(const std::string& text, uint64_t* offset, bool* closing,
                                 std::vector<uint8_t>* swapped) {
  const size_t digits = DigitsAt(text, 0);
  *offset = strtoull(text.substr(0, digits).c_str(), nullptr, 16);
  const std::string rest = TrimRight(text.substr(digits));
  *closing = rest.empty();
  if (*closing) return {};
  // The first bar opens the column, since hex columns hold none, and the last character closes it,
  // so a 0x7c byte may print as a bar in between. Refusing a lone bar at the end keeps the length
  // `rest.size() - open - 2` from wrapping round.
  const size_t open = rest.find('|');
  if (open == std::string::npos || rest.back() != '|' || open + 1 >= rest.size()) {
    throw Refusal{"it has no |ASCII| column after its hex columns"};
  }
  const std::vector<uint8_t> bytes = HexColumns(rest.substr(0, open), swapped);
  CheckAscii(bytes, rest.substr(open + 1, rest.size() - open - 2));
  return bytes;
}

}  // namespace

bool HexDumpReader::Recognise(const std::string& text, Style* style) {
  const size_t digits = DigitsAt(text, 0);
  if (digits < 4 || digits > 16) return false;
  if (text.compare(digits, 2, ": ") == 0 && DigitsAt(text, digits + 2) >= 2) {
    *style = Style::kXxd;
    return true;
  }
  if (digits >= 7 && text.compare(digits, 2, "  ") == 0 && DigitsAt(text, digits + 2) == 2 &&
      text.find('|') != std::string::npos) {
    *style = Style::kHexdumpC;
    return true;
  }
  return false;
}

namespace {

// The bytes of one line of a dump in `style`, with its offset; `closing`
// for hexdump -C's bare offset. Throws a Refusal for any other line.
std::vector<uint8_t> DumpRow(HexDumpReader::Style style, const std::string& text, uint64_t* offset,
                             bool* closing, std::vector<uint8_t>* reversed) {
  using Style = HexDumpReader::Style;
  if (text.rfind('*', 0) == 0) {
    throw Refusal{
        "'*' stands for lines that the dump left out; dump with hexdump -v -C, or "
        "xxd without -a"};
  }
  Style found = style;
  const bool bareOffset = style == Style::kHexdumpC && DigitsAt(text, 0) == TrimRight(text).size();
  if (!bareOffset && (!HexDumpReader::Recognise(text, &found) || found != style)) {
    throw Refusal{"it is not a line of the dump"};
  }
  return style == Style::kXxd ? XxdLine(text, offset, reversed)
                              : HexdumpLine(text, offset, closing, reversed);
}

}  // namespace

bool HexDumpReader::Read(Style style, const std::vector<Line>& lines, std::vector<uint8_t>* bytes,
                         std::vector<int>* lineOfByte, std::string* error,
                         std::vector<uint8_t>* swapped) {
  bytes->clear();
  lineOfByte->clear();
  std::vector<uint8_t> reversed;
  uint64_t first = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    try {
      uint64_t offset = 0;
      bool closing = false;
      const std::vector<uint8_t> row = DumpRow(style, line.text, &offset, &closing, &reversed);
      if (i == 0) first = offset;
      const uint64_t expected = first + bytes->size();
      if (offset != expected) {
        throw Refusal{"its offset " + HexOffset(offset) +
                      " does not follow on from the bytes before "
                      "it (" +
                      HexOffset(expected) + " expected)"};
      }
      if (closing && i + 1 != lines.size()) throw Refusal{"a bare offset ends the dump"};
      bytes->insert(bytes->end(), row.begin(), row.end());
      lineOfByte->insert(lineOfByte->end(), row.size(), line.number);
    } catch (const Refusal& refusal) {
      *error = "line " + std::to_string(line.number) + ": " + refusal.reason;
      return false;
    }
  }
  if (swapped != nullptr) *swapped = std::move(reversed);
  return true;
}

}  // namespace msg
}  // namespace kova
