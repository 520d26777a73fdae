#include "tools/kova-msg/text_field_writer.h"

#include <cinttypes>
#include <cstdio>

#include "tools/kova-msg/hex_text.h"

namespace kova {
namespace msg {

namespace {

// A quoted text: printable ASCII and valid UTF-8 as they are; quotes and
// backslashes escaped; tab, line feed and carriage return as \t, \n, \r;
// any other byte, control characters and invalid UTF-8, as \xNN.
std::string Quoted(const std::string& data) {
  std::string text = "\"";
  for (size_t i = 0; i < data.size();) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const size_t length = FieldScalar::PrintableCharacter(
        reinterpret_cast<const uint8_t*>(data.data()) + i, data.size() - i);
    // A multi-byte character is copied whole; testing its bytes one by one would turn them into \x
    // escapes in the branch below.
    if (length > 1) {
      text += data.substr(i, length);
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c == '\t' || c == '\n' || c == '\r') {
      text += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else if (c < 0x20 || c > 0x7e) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
    // Advances by at least one byte, so a byte that is no printable character cannot stall the
    // loop.
    i += length > 1 ? length : 1;
  }
  return text + "\"";
}

// Upper-case, as the JSON form writes IDs; an ID with all 16 digits.
std::string HexHint(uint64_t bits, bool isId) {
  char hex[32];
  if (isId) {
    snprintf(hex, sizeof hex, " (0x%016" PRIX64 ")", bits);
  } else {
    snprintf(hex, sizeof hex, " (0x%" PRIX64 ")", bits);
  }
  return hex;
}

std::string Count(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Bytes as hex with their count, quoted as well when they are text.
std::string BytesText(const FieldScalar& value) {
  const std::string hex = HexText::Encode(value.bytes, value.size);
  const std::string size = Count(value.size, "byte", "bytes");
  if (value.size == 0) return size;
  if (value.bytesAreText) {
    return Quoted(FieldScalar::TextOf(value.bytes, value.size)) + " (" + hex + ", " + size + ")";
  }
  return hex + " (" + size + ")";
}

}  // namespace

// The bottom frame stands for the top level and is never popped, so frames_.back() is valid in
// each method.
TextFieldWriter::TextFieldWriter(std::ostream& out) : out_(out) { frames_.push_back(Frame()); }

std::string TextFieldWriter::Format(const FieldScalar& value) {
  std::string text;
  switch (value.kind) {
    case FieldScalar::Kind::kAbsent:
      return value.note.empty() ? "absent" : value.note;
    case FieldScalar::Kind::kBool:
      text = value.boolValue ? "true" : "false";
      break;
    case FieldScalar::Kind::kSigned:
      text = std::to_string(value.signedValue);
      if (value.showHex) text += HexHint(static_cast<uint64_t>(value.signedValue), value.isId);
      break;
    case FieldScalar::Kind::kUnsigned:
      text = std::to_string(value.unsignedValue);
      if (value.showHex) text += HexHint(value.unsignedValue, value.isId);
      break;
    case FieldScalar::Kind::kFloat:
      text = FieldScalar::FormatFloat(value.floatValue, value.singlePrecision);
      break;
    case FieldScalar::Kind::kEnum:
      text = std::to_string(value.signedValue);
      if (!value.text.empty()) text = value.text + " (" + text + ")";
      break;
    case FieldScalar::Kind::kText:
      text = Quoted(value.text);
      break;
    case FieldScalar::Kind::kBytes:
      text = BytesText(value);
      break;
  }
  if (!value.typeName.empty()) text += " (" + value.typeName + ")";
  if (!value.note.empty()) text += " (" + value.note + ")";
  return text;
}

size_t TextFieldWriter::StartChild(const std::string& name, bool isShort) {
  Frame& frame = frames_.back();
  const size_t index = frame.written++;
  const std::string indent(frame.indent, ' ');
  if (!frame.isList) {
    // The parent's "name:" line is still open before its first child.
    if (index == 0 && frames_.size() > 1) out_ << '\n';
    out_ << indent << name << ':';
    return frame.indent + 2;
  }
  if (index == 0) {
    frame.inlineList = isShort;
    if (isShort) {
      out_ << " [";
    } else if (frame.size == kStreamed) {
      out_ << "\n";
    } else {
      out_ << " " << Count(frame.size, "entry", "entries") << "\n";
    }
  } else if (frame.inlineList) {
    out_ << ", ";
  }
  if (!frame.inlineList) out_ << indent << '[' << index << "]:";
  return frame.indent + 2;
}

void TextFieldWriter::Value(const std::string& name, const FieldScalar& value) {
  // Numbers and the like share a line; texts and byte strings get their own.
  const bool isShort =
      value.kind != FieldScalar::Kind::kText && value.kind != FieldScalar::Kind::kBytes;
  StartChild(name, isShort);
  // Read after StartChild, which may have just set it for the first element.
  if (frames_.back().inlineList) {
    out_ << Format(value);
  } else {
    out_ << ' ' << Format(value) << '\n';
  }
}

void TextFieldWriter::BeginObject(const std::string& name) {
  if (frames_.back().inlineList) {
    // A list's elements are all of one kind; end the line rather than mix.
    out_ << "]\n";
    // Later elements of this list get lines of their own, and EndList writes no second bracket.
    // The index runs on: after two inline numbers the object is "[2]:".
    frames_.back().inlineList = false;
  }
  Frame frame;
  frame.indent = StartChild(name, /*isShort=*/false);
  frames_.push_back(frame);
}

void TextFieldWriter::EndObject() {
  // An End without a matching Begin is ignored, which keeps the bottom frame in place.
  if (frames_.size() <= 1) return;
  if (frames_.back().written == 0) out_ << " {}\n";
  frames_.pop_back();
}

// `size` only feeds the "entries" heading; it is not compared with the number of elements written.
void TextFieldWriter::BeginList(const std::string& name, size_t size) {
  Frame frame;
  frame.isList = true;
  frame.size = size;
  frame.indent = StartChild(name, /*isShort=*/false);
  frames_.push_back(frame);
}

void TextFieldWriter::EndList() {
  if (frames_.size() <= 1) return;
  const Frame& frame = frames_.back();
  // With no elements StartChild never ran for this frame, so the "name:" line is still open and is
  // ended here. A list with a line per element has already ended its last line.
  if (frame.written == 0) {
    out_ << " []\n";
  } else if (frame.inlineList) {
    out_ << "]\n";
  }
  frames_.pop_back();
}

void TextFieldWriter::Finish() {
  // Closes from the innermost outwards. Each End pops exactly one frame here, so the loop ends at
  // the bottom frame.
  while (frames_.size() > 1) {
    if (frames_.back().isList) {
      EndList();
    } else {
      EndObject();
    }
  }
  out_.flush();
}

}  // namespace msg
}  // namespace kova
