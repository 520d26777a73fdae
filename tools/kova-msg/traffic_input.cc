#include "tools/kova-msg/traffic_input.h"

#include <algorithm>
#include <utility>

#include "tools/kova-msg/hex_dump_reader.h"
#include "tools/kova-msg/hex_text.h"
#include "tools/kova-msg/host_message_inspector.h"
#include "tools/kova-msg/host_message_splitter.h"
#include "tools/kova-sim/engine/capture_line.h"

namespace kova {
namespace msg {

namespace {

using Line = HexDumpReader::Line;

// The input's lines without their line ends, numbered from 1.
std::vector<Line> Lines(const std::vector<uint8_t>& data) {
  std::vector<Line> lines;
  Line line;
  line.number = 1;
  for (const uint8_t byte : data) {
    if (byte == '\n') {
      if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      lines.push_back(line);
      line.text.clear();
      ++line.number;
    } else {
      line.text += static_cast<char>(byte);
    }
  }
  if (!line.text.empty()) lines.push_back(line);
  return lines;
}

std::string WithoutComment(const std::string& text) {
  std::string kept = text.substr(0, text.find('#'));
  while (!kept.empty() && isspace(static_cast<unsigned char>(kept.back()))) kept.pop_back();
  size_t first = 0;
  while (first < kept.size() && isspace(static_cast<unsigned char>(kept[first]))) ++first;
  return kept.substr(first);
}

// The characters of hex text: digits, separators, 'x' and 'X'.
bool HexCharacters(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isxdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' || c == ':' ||
           c == ',' || c == 'x' || c == 'X';
  });
}

bool IsHexText(const std::vector<Line>& lines) {
  bool digit = false;
  for (const Line& line : lines) {
    const std::string text = WithoutComment(line.text);
    if (!HexCharacters(text)) return false;
    digit = digit || std::any_of(text.begin(), text.end(),
                                 [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
  }
  return digit;
}

// The first line that holds anything, comments aside (a capture's header
// counts); null when there is none.
const Line* FirstLine(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    std::string version;
    if (sim::CaptureLine::IsHeader(line.text, &version)) return &line;
    if (!WithoutComment(line.text).empty()) return &line;
  }
  return nullptr;
}

std::string Reason(const std::vector<uint8_t>& bytes) {
  const std::string refusal = HostMessageInspector::Refusal(bytes);
  const std::string prefix = "refused: ";
  return refusal.rfind(prefix, 0) == 0 ? refusal.substr(prefix.size()) : refusal;
}

// Where the bytes that follow a message at `end` stop being its trailing
// bytes: at the end of `end`'s line (`resync`) or of the bytes. `end` itself
// when they start a message, or a line of their own.
size_t TrailingEnd(const std::vector<uint8_t>& bytes, const std::vector<int>& lineOf, bool resync,
                   size_t end) {
  if (end >= bytes.size()) return end;
  if (HostMessageSplitter::MessageLength(bytes.data() + end, bytes.size() - end) > 0) return end;
  // Whole zero words, which start no message, up to a message after them.
  size_t zeros = end;
  while (zeros + 4 <= bytes.size() && bytes[zeros] == 0 && bytes[zeros + 1] == 0 &&
         bytes[zeros + 2] == 0 && bytes[zeros + 3] == 0 &&
         (lineOf.empty() || !resync || lineOf[zeros + 3] == lineOf[end - 1])) {
    zeros += 4;
  }
  if (zeros > end && zeros < bytes.size() &&
      HostMessageSplitter::MessageLength(bytes.data() + zeros, bytes.size() - zeros) > 0) {
    return zeros;
  }
  if (!resync || lineOf.empty()) return bytes.size();
  if (lineOf[end] != lineOf[end - 1]) return end;
  size_t stop = end;
  while (stop < bytes.size() && lineOf[stop] == lineOf[end]) ++stop;
  return stop;
}

// Host messages one after another in `bytes`, where `lineOf` (when not
// empty) gives each byte's line. Bytes after a message that hold none are
// its trailing bytes (to the end of the line, with `resync`); bytes that
// hold none from their start make one entry up to the next line (`resync`)
// or to the end.
std::vector<TrafficEntry> Split(const std::vector<uint8_t>& bytes, const std::vector<int>& lineOf,
                                bool resync) {
  std::vector<TrafficEntry> entries;
  for (size_t at = 0; at < bytes.size();) {
    TrafficEntry entry;
    entry.offset = at;
    entry.line = lineOf.empty() ? 0 : lineOf[at];
    const size_t length = HostMessageSplitter::MessageLength(bytes.data() + at, bytes.size() - at);
    size_t end = at + length;
    size_t next = end;
    if (length > 0) {
      entry.kind = TrafficEntry::Kind::kHostMessage;
      next = TrailingEnd(bytes, lineOf, resync, end);
      entry.trailingOffset = end;
      entry.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end),
                            bytes.begin() + static_cast<std::ptrdiff_t>(next));
    } else {
      end = bytes.size();
      if (resync && !lineOf.empty()) {
        end = at;
        while (end < bytes.size() && lineOf[end] == entry.line) ++end;
      }
      next = end;
      entry.kind = TrafficEntry::Kind::kUnreadable;
    }
    entry.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
    if (length == 0) entry.error = Reason(entry.bytes);
    entries.push_back(std::move(entry));
    at = next;
  }
  return entries;
}

constexpr char kEmptyInput[] = "empty input: a host message has at least 12 bytes";

bool ReadHexText(const std::vector<Line>& lines, Traffic* traffic, std::string* error) {
  std::vector<uint8_t> bytes;
  std::vector<int> lineOf;
  for (const Line& line : lines) {
    const std::string text = WithoutComment(line.text);
    std::vector<uint8_t> parsed;
    std::string reason;
    if (!HexText::Parse(text, &parsed, &reason)) {
      const size_t digits = text.find_first_not_of("0123456789abcdefABCDEF");
      if (bytes.empty() && digits == 7) {
        reason = "\"" + text.substr(0, 7) +
                 "\" looks like the offset that od and hexdump without -C print, whose words "
                 "are little-endian: dump with xxd, xxd -p or hexdump -C";
      }
      *error = "bad hex: line " + std::to_string(line.number) + ": " + reason;
      return false;
    }
    bytes.insert(bytes.end(), parsed.begin(), parsed.end());
    lineOf.insert(lineOf.end(), parsed.size(), line.number);
  }
  if (bytes.empty()) {
    *error = kEmptyInput;
    return false;
  }
  traffic->entries = Split(bytes, lineOf, /*resync=*/true);
  return true;
}

bool ReadDump(HexDumpReader::Style style, const std::vector<Line>& lines, Traffic* traffic,
              std::string* error) {
  std::vector<Line> kept;
  for (const Line& line : lines) {
    if (!WithoutComment(line.text).empty()) kept.push_back(line);
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> swapped;
  std::vector<int> lineOf;
  std::string reason;
  const std::string what =
      std::string(style == HexDumpReader::Style::kXxd ? "an xxd" : "a hexdump -C") +
      " dump that does not read back: ";
  if (!HexDumpReader::Read(style, kept, &bytes, &lineOf, &reason, &swapped)) {
    *error = what + reason;
    return false;
  }
  if (bytes.empty()) {
    *error = kEmptyInput;
    return false;
  }
  // Words of xxd -e: the bytes hold no message, but read little-endian they do.
  if (swapped != bytes && HostMessageSplitter::MessageLength(bytes.data(), bytes.size()) == 0 &&
      HostMessageSplitter::MessageLength(swapped.data(), swapped.size()) > 0) {
    *error = what + "its hex groups are little-endian words, as xxd -e prints them; dump with " +
             "xxd, xxd -p or hexdump -C";
    return false;
  }
  traffic->entries = Split(bytes, lineOf, /*resync=*/false);
  return true;
}

bool ReadCapture(const std::vector<Line>& lines, Traffic* traffic, std::string* error) {
  for (const Line& line : lines) {
    std::string version;
    if (line.number == 1 && sim::CaptureLine::IsHeader(line.text, &version) &&
        version != std::to_string(sim::CaptureLine::kVersion)) {
      *error = "line 1: the capture is of format version " + version + "; this reads version " +
               std::to_string(sim::CaptureLine::kVersion);
      return false;
    }
    std::optional<sim::CaptureRecord> record;
    TrafficEntry entry;
    entry.line = line.number;
    if (!sim::CaptureLine::Parse(line.text, &record, &entry.error)) {
      traffic->entries.push_back(std::move(entry));
      continue;
    }
    if (!record) continue;
    entry.kind = TrafficEntry::Kind::kRecord;
    entry.record = std::move(*record);
    entry.record.line = line.number;
    traffic->entries.push_back(std::move(entry));
  }
  if (traffic->entries.empty()) {
    *error = "empty input: the capture holds no message or display line";
    return false;
  }
  return true;
}

}  // namespace

Traffic::Form TrafficInput::FormOf(const std::vector<uint8_t>& data) {
  if (std::find(data.begin(), data.end(), 0) != data.end()) return Traffic::Form::kRawBytes;
  const std::vector<Line> lines = Lines(data);
  const Line* first = FirstLine(lines);
  // Text of blank and comment lines only: hex text without any.
  if (first == nullptr) return Traffic::Form::kHexText;
  std::string version;
  if (sim::CaptureLine::IsHeader(first->text, &version) ||
      sim::CaptureLine::LooksLikeRecord(first->text)) {
    return Traffic::Form::kCapture;
  }
  HexDumpReader::Style style;
  if (HexDumpReader::Recognise(first->text, &style)) return Traffic::Form::kDump;
  return IsHexText(lines) ? Traffic::Form::kHexText : Traffic::Form::kRawBytes;
}

bool TrafficInput::Read(const std::vector<uint8_t>& data, Traffic* traffic, std::string* error) {
  *traffic = Traffic();
  traffic->form = FormOf(data);
  const std::vector<Line> lines =
      traffic->form == Traffic::Form::kRawBytes ? std::vector<Line>() : Lines(data);
  switch (traffic->form) {
    case Traffic::Form::kRawBytes:
      return FromBytes(data, traffic, error);
    case Traffic::Form::kHexText:
      return ReadHexText(lines, traffic, error);
    case Traffic::Form::kDump: {
      HexDumpReader::Style style = HexDumpReader::Style::kXxd;
      HexDumpReader::Recognise(FirstLine(lines)->text, &style);
      return ReadDump(style, lines, traffic, error);
    }
    case Traffic::Form::kCapture:
      return ReadCapture(lines, traffic, error);
  }
  return false;
}

bool TrafficInput::FromBytes(const std::vector<uint8_t>& bytes, Traffic* traffic,
                             std::string* error) {
  *traffic = Traffic();
  traffic->form = Traffic::Form::kRawBytes;
  if (bytes.empty()) {
    *error = kEmptyInput;
    return false;
  }
  traffic->entries = Split(bytes, {}, /*resync=*/false);
  return true;
}

}  // namespace msg
}  // namespace kova
