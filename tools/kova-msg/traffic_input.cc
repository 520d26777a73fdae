#include "tools/kova-msg/traffic_input.h"

#include <algorithm>
#include <sstream>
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

constexpr char kEmptyInput[] = "empty input: a host message has at least 12 bytes";

std::string WithoutComment(const std::string& text) {
  // Without a '#', find returns npos and substr keeps the whole line. "  0a 0b # note" comes out
  // as "0a 0b", and a line of only blanks or comment as empty.
  std::string kept = text.substr(0, text.find('#'));
  while (!kept.empty() && isspace(static_cast<unsigned char>(kept.back()))) kept.pop_back();
  size_t first = 0;
  while (first < kept.size() && isspace(static_cast<unsigned char>(kept[first]))) ++first;
  return kept.substr(first);
}

// The characters of hex text: digits, separators, 'x' and 'X'.
bool HexCharacters(const std::string& text) {
  // isxdigit is undefined for negative values, hence the cast for bytes above 0x7f. An empty text
  // passes, so blank and comment lines do not rule out hex text.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isxdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' || c == ':' ||
           c == ',' || c == 'x' || c == 'X';
  });
}

// Whether a line holds anything, comments aside (a capture's header counts).
bool HoldsAnything(const std::string& text) {
  std::string version;
  return engine::CaptureLine::IsHeader(text, &version) || !WithoutComment(text).empty();
}

// The form of an input whose first line that holds anything is `first`
// (null when it has none); `zero`: it or a line before it holds a zero byte.
Traffic::Form FormOfStart(const Line* first, bool zero) {
  if (zero) return Traffic::Form::kRawBytes;
  // Text of blank and comment lines only: hex text without any.
  if (first == nullptr) return Traffic::Form::kHexText;
  std::string version;
  if (engine::CaptureLine::IsHeader(first->text, &version) ||
      engine::CaptureLine::LooksLikeRecord(first->text)) {
    return Traffic::Form::kCapture;
  }
  HexDumpReader::Style style;
  if (HexDumpReader::Recognise(first->text, &style)) return Traffic::Form::kDump;
  return HexCharacters(WithoutComment(first->text)) ? Traffic::Form::kHexText
                                                    : Traffic::Form::kRawBytes;
}

std::string Reason(const std::vector<uint8_t>& bytes) {
  const std::string refusal = HostMessageInspector::Refusal(bytes);
  const std::string prefix = "refused: ";
  // rfind with position 0 can match only at the start, so this is a prefix test: "refused: too
  // short" becomes "too short", and other texts pass unchanged.
  return refusal.rfind(prefix, 0) == 0 ? refusal.substr(prefix.size()) : refusal;
}

// The input as it comes: the bytes read to tell its form first, then the
// stream. Lines without their line ends, numbered from 1.
class Input {
 public:
  static constexpr size_t kStartBytes = 65536;

  explicit Input(std::istream& in) : in_(in) {}

  // The next line; false at the end. A last line without a line end counts
  // when it holds anything.
  bool GetLine(Line* line) {
    line->text.clear();
    bool ended = false;
    while (held_ < start_.size()) {
      const char c = start_[held_++];
      if (c == '\n') {
        ended = true;
        break;
      }
      line->text += c;
    }
    if (!ended && in_) {
      std::string rest;
      if (std::getline(in_, rest)) {
        ended = !in_.eof();
        line->text += rest;
      }
      read_ += rest.size() + (ended ? 1 : 0);
    }
    if (!ended && line->text.empty()) return false;
    if (!line->text.empty() && line->text.back() == '\r') line->text.pop_back();
    line->number = ++lines_;
    return true;
  }

  // Appends up to `size` bytes to `bytes`; false at the end.
  bool GetBytes(std::vector<uint8_t>* bytes, size_t size) {
    if (held_ < start_.size()) {
      const size_t count = std::min(size, start_.size() - held_);
      bytes->insert(bytes->end(), start_.begin() + static_cast<std::ptrdiff_t>(held_),
                    start_.begin() + static_cast<std::ptrdiff_t>(held_ + count));
      held_ += count;
      return true;
    }
    if (!in_) return false;
    const size_t before = bytes->size();
    bytes->resize(before + size);
    in_.read(reinterpret_cast<char*>(bytes->data() + before), static_cast<std::streamsize>(size));
    const size_t count = static_cast<size_t>(in_.gcount());
    bytes->resize(before + count);
    read_ += count;
    return count > 0;
  }

  // Reads the lines up to the first that holds anything (or the first
  // 64 KiB) and tells the form from them; they are read again after.
  Traffic::Form Start() {
    bool zero = false;
    std::optional<Line> first;
    std::string text;
    std::streambuf* const buffer = in_.rdbuf();
    while (start_.size() < kStartBytes) {
      const int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        in_.setstate(std::ios::eofbit);
        break;
      }
      ++read_;
      start_ += static_cast<char>(c);
      if (c != '\n') {
        zero = zero || c == 0;
        text += static_cast<char>(c);
        continue;
      }
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (HoldsAnything(text)) {
        first = Line{0, text};
        break;
      }
      text.clear();
    }
    if (!first && HoldsAnything(text)) first = Line{0, text};
    return FormOfStart(first ? &*first : nullptr, zero);
  }

  bool bad() const { return in_.bad(); }
  size_t read() const { return read_; }

 private:
  std::istream& in_;
  std::string start_;  // read by Start(), to be read again
  size_t held_ = 0;    // of start_, read again so far
  int lines_ = 0;
  size_t read_ = 0;
};

// Bytes of the input with the line of each (none for raw bytes), as they
// are read: More() appends some; false at the end, or with `error` set.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool More(std::vector<uint8_t>* bytes, std::vector<int>* lineOf, std::string* error) = 0;
  virtual bool HasLines() const = 0;
};

class RawSource : public ByteSource {
 public:
  explicit RawSource(Input* input) : input_(input) {}
  bool More(std::vector<uint8_t>* bytes, std::vector<int>*, std::string* error) override {
    if (input_->GetBytes(bytes, 65536)) return true;
    if (input_->bad()) *error = "read error";
    return false;
  }
  bool HasLines() const override { return false; }

 private:
  Input* const input_;
};

class HexTextSource : public ByteSource {
 public:
  explicit HexTextSource(Input* input) : input_(input) {}
  bool More(std::vector<uint8_t>* bytes, std::vector<int>* lineOf, std::string* error) override {
    Line line;
    while (input_->GetLine(&line)) {
      const std::string text = WithoutComment(line.text);
      std::vector<uint8_t> parsed;
      std::string reason;
      if (!HexText::Parse(text, &parsed, &reason)) {
        const size_t digits = text.find_first_not_of("0123456789abcdefABCDEF");
        if (!any_ && digits == 7) {
          reason = "\"" + text.substr(0, 7) +
                   "\" looks like the offset that od and hexdump without -C print, whose words "
                   "are little-endian: dump with xxd, xxd -p or hexdump -C";
        }
        *error = "bad hex: line " + std::to_string(line.number) + ": " + reason;
        return false;
      }
      if (parsed.empty()) continue;
      any_ = true;
      bytes->insert(bytes->end(), parsed.begin(), parsed.end());
      lineOf->insert(lineOf->end(), parsed.size(), line.number);
      return true;
    }
    if (input_->bad()) *error = "read error";
    return false;
  }
  bool HasLines() const override { return true; }

 private:
  Input* const input_;
  bool any_ = false;
};

// A dump, read back a batch of lines at a time; each batch starts with the
// last line of the one before, so that its offsets are checked across.
class DumpSource : public ByteSource {
 public:
  explicit DumpSource(Input* input) : input_(input) {}
  bool More(std::vector<uint8_t>* bytes, std::vector<int>* lineOf, std::string* error) override {
    if (ended_) return false;
    std::vector<Line> batch;
    if (!NextBatch(&batch, error)) return false;
    std::vector<uint8_t> read;
    std::vector<int> lines;
    if (!ReadBack(batch, &read, &lines, error)) return false;
    size_t skip = 0;
    if (last_) {
      while (skip < lines.size() && lines[skip] == last_->number) ++skip;
    }
    bytes->insert(bytes->end(), read.begin() + static_cast<std::ptrdiff_t>(skip), read.end());
    lineOf->insert(lineOf->end(), lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
    last_ = batch.back();
    return true;
  }
  bool HasLines() const override { return true; }

 private:
  // The next batch of lines, after the last line of the one before; false
  // when there is none, or with `error` set when the input cannot be read.
  bool NextBatch(std::vector<Line>* batch, std::string* error) {
    if (last_) batch->push_back(*last_);
    Line line;
    while (batch->size() < 1024 && input_->GetLine(&line)) {
      if (first_ == 0 && HexDumpReader::Recognise(line.text, &style_)) first_ = line.number;
      if (!WithoutComment(line.text).empty()) batch->push_back(line);
    }
    if (batch->size() < 1024) ended_ = true;
    if (input_->bad()) {
      *error = "read error";
      return false;
    }
    return !(batch->empty() || (last_ && batch->size() == 1));
  }

  // Reads `batch` back into bytes and the line of each; false with `error`
  // set when it is not a dump, or is one of xxd -e's little-endian words.
  bool ReadBack(const std::vector<Line>& batch, std::vector<uint8_t>* read, std::vector<int>* lines,
                std::string* error) {
    std::vector<uint8_t> swapped;
    std::string reason;
    const std::string what =
        std::string(style_ == HexDumpReader::Style::kXxd ? "an xxd" : "a hexdump -C") +
        " dump that does not read back: ";
    if (!HexDumpReader::Read(style_, batch, read, lines, &reason, &swapped)) {
      *error = what + reason;
      return false;
    }
    // Words of xxd -e: the bytes hold no message, but read little-endian they do.
    if (!last_ && swapped != *read &&
        HostMessageSplitter::MessageLength(read->data(), read->size()) == 0 &&
        HostMessageSplitter::MessageLength(swapped.data(), swapped.size()) > 0) {
      *error = what + "its hex groups are little-endian words, as xxd -e prints them; dump with " +
               "xxd, xxd -p or hexdump -C";
      return false;
    }
    return true;
  }

  Input* const input_;
  HexDumpReader::Style style_ = HexDumpReader::Style::kXxd;
  int first_ = 0;
  std::optional<Line> last_;
  bool ended_ = false;
};

}  // namespace

class TrafficReader::Impl {
 public:
  explicit Impl(std::istream& in) : input_(in) {}
  Impl(const std::vector<uint8_t>& bytes)
      : owned_(std::string(bytes.begin(), bytes.end())), input_(owned_) {
    form_ = Traffic::Form::kRawBytes;
    started_ = true;
    source_ = std::make_unique<RawSource>(&input_);
  }

  bool Next(TrafficEntry* entry, std::string* error) {
    error->clear();
    if (!started_) Start();
    if (failed_) return false;
    const bool next =
        form_ == Traffic::Form::kCapture ? NextRecord(entry, error) : NextBytes(entry, error);
    if (next) {
      ++entries_;
      return true;
    }
    if (error->empty() && entries_ == 0) {
      *error = form_ == Traffic::Form::kCapture
                   ? "empty input: the capture holds no message or display line"
                   : kEmptyInput;
    }
    failed_ = !error->empty();
    return false;
  }

  Traffic::Form form() {
    if (!started_) Start();
    return form_;
  }
  size_t bytesRead() const { return input_.read(); }

 private:
  void Start() {
    started_ = true;
    form_ = input_.Start();
    switch (form_) {
      case Traffic::Form::kRawBytes:
        source_ = std::make_unique<RawSource>(&input_);
        break;
      case Traffic::Form::kHexText:
        source_ = std::make_unique<HexTextSource>(&input_);
        break;
      case Traffic::Form::kDump:
        source_ = std::make_unique<DumpSource>(&input_);
        break;
      case Traffic::Form::kCapture:
        break;
    }
  }

  bool NextRecord(TrafficEntry* entry, std::string* error) {
    Line line;
    while (input_.GetLine(&line)) {
      std::string version;
      if (line.number == 1 && engine::CaptureLine::IsHeader(line.text, &version) &&
          version != std::to_string(engine::CaptureLine::kVersion)) {
        *error = "line 1: the capture is of format version " + version + "; this reads version " +
                 std::to_string(engine::CaptureLine::kVersion);
        return false;
      }
      std::optional<engine::CaptureRecord> record;
      *entry = TrafficEntry();
      entry->line = line.number;
      if (!engine::CaptureLine::Parse(line.text, &record, &entry->error)) return true;
      if (!record) continue;
      entry->kind = TrafficEntry::Kind::kRecord;
      entry->record = std::move(*record);
      entry->record.line = line.number;
      return true;
    }
    if (input_.bad()) *error = "read error";
    return false;
  }

  // Reads on until the window holds kWindowBytes after `at_`, or the input
  // ended; drops what is before `at_` once that is a window's worth.
  void Fill() {
    if (at_ >= kWindowBytes) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
      if (!lineOf_.empty()) {
        lineOf_.erase(lineOf_.begin(), lineOf_.begin() + static_cast<std::ptrdiff_t>(at_));
      }
      base_ += at_;
      at_ = 0;
    }
    while (!ended_ && bytes_.size() - at_ < kWindowBytes) {
      if (!source_->More(&bytes_, &lineOf_, &sourceError_)) ended_ = true;
    }
  }

  // Reads on until the window holds the end of the bytes that hold no
  // message from `from`: of its `line` (with lines) or of the input, at most
  // kMaxRunBytes after `from`.
  void ReadRun(size_t from, int line) {
    while (!ended_ && bytes_.size() < from + kMaxRunBytes &&
           (lineOf_.empty() || lineOf_.back() == line)) {
      if (!source_->More(&bytes_, &lineOf_, &sourceError_)) ended_ = true;
    }
  }

  // Where the bytes that follow a message at `end` stop being its trailing
  // bytes: at the end of `end`'s line (with lines) or of the bytes, at most
  // kMaxRunBytes on. `end` itself when they start a message, or a line of
  // their own; whole zero words end where a message starts after them.
  size_t TrailingEnd(size_t end) {
    if (end >= bytes_.size()) return end;
    if (HostMessageSplitter::MessageLength(bytes_.data() + end, bytes_.size() - end) > 0) {
      return end;
    }
    const bool lines = !lineOf_.empty();
    ReadRun(end, lines ? lineOf_[end - 1] : 0);
    const size_t size = bytes_.size();
    const size_t limit = std::min(size, end + kMaxRunBytes);
    size_t zeros = end;
    while (zeros + 4 <= limit && bytes_[zeros] == 0 && bytes_[zeros + 1] == 0 &&
           bytes_[zeros + 2] == 0 && bytes_[zeros + 3] == 0 &&
           (!lines || lineOf_[zeros + 3] == lineOf_[end - 1])) {
      zeros += 4;
    }
    if (zeros > end && zeros < size &&
        HostMessageSplitter::MessageLength(bytes_.data() + zeros, size - zeros) > 0) {
      return zeros;
    }
    if (!lines) return limit;
    if (lineOf_[end] != lineOf_[end - 1]) return end;
    size_t stop = end;
    while (stop < limit && lineOf_[stop] == lineOf_[end]) ++stop;
    return stop;
  }

  // The host message at `at_` and its trailing bytes, or bytes that hold
  // none up to the next line (with lines) or to the end.
  bool NextBytes(TrafficEntry* entry, std::string* error) {
    Fill();
    if (at_ >= bytes_.size()) {
      *error = sourceError_;
      return false;
    }
    *entry = TrafficEntry();
    const size_t size = bytes_.size();
    const bool lines = !lineOf_.empty();
    entry->offset = base_ + at_;
    entry->line = lines ? lineOf_[at_] : 0;
    const size_t length = HostMessageSplitter::MessageLength(bytes_.data() + at_, size - at_);
    size_t end = at_ + length;
    size_t next = end;
    if (length > 0) {
      entry->kind = TrafficEntry::Kind::kHostMessage;
      next = TrailingEnd(end);
      entry->trailingOffset = base_ + end;
      entry->trailing.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(end),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(next));
    } else {
      ReadRun(at_, entry->line);
      const size_t limit = std::min(bytes_.size(), at_ + kMaxRunBytes);
      end = limit;
      if (lines) {
        end = at_;
        while (end < limit && lineOf_[end] == entry->line) ++end;
      }
      next = end;
      entry->kind = TrafficEntry::Kind::kUnreadable;
    }
    next = std::min(next, bytes_.size());
    entry->bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(end));
    if (length == 0) entry->error = Reason(entry->bytes);
    at_ = next;
    return true;
  }

  std::istringstream owned_;
  Input input_;
  bool started_ = false;
  bool failed_ = false;
  Traffic::Form form_ = Traffic::Form::kRawBytes;
  std::unique_ptr<ByteSource> source_;
  size_t entries_ = 0;
  // The window of bytes (with their lines), from the input's byte `base_`.
  std::vector<uint8_t> bytes_;
  std::vector<int> lineOf_;
  size_t base_ = 0;
  size_t at_ = 0;
  bool ended_ = false;
  std::string sourceError_;
};

TrafficReader::TrafficReader(std::istream& in) : impl_(std::make_unique<Impl>(in)) {}
TrafficReader::TrafficReader(const std::vector<uint8_t>& bytes)
    : impl_(std::make_unique<Impl>(bytes)) {}
TrafficReader::~TrafficReader() = default;

bool TrafficReader::Next(TrafficEntry* entry, std::string* error) {
  return impl_->Next(entry, error);
}
Traffic::Form TrafficReader::form() const { return impl_->form(); }
size_t TrafficReader::bytesRead() const { return impl_->bytesRead(); }

Traffic::Form TrafficInput::FormOf(const std::vector<uint8_t>& data) {
  std::istringstream in(std::string(data.begin(), data.end()));
  Input input(in);
  return input.Start();
}

namespace {

bool ReadAll(TrafficReader& reader, Traffic* traffic, std::string* error) {
  *traffic = Traffic();
  TrafficEntry entry;
  while (reader.Next(&entry, error)) traffic->entries.push_back(std::move(entry));
  traffic->form = reader.form();
  return error->empty();
}

}  // namespace

bool TrafficInput::Read(const std::vector<uint8_t>& data, Traffic* traffic, std::string* error) {
  std::istringstream in(std::string(data.begin(), data.end()));
  TrafficReader reader(in);
  return ReadAll(reader, traffic, error);
}

bool TrafficInput::FromBytes(const std::vector<uint8_t>& bytes, Traffic* traffic,
                             std::string* error) {
  TrafficReader reader(bytes);
  return ReadAll(reader, traffic, error);
}

}  // namespace msg
}  // namespace kova
