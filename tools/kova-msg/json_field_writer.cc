#include "tools/kova-msg/json_field_writer.h"

#include <cmath>
#include <cstdio>

#include "tools/kova-msg/hex_text.h"

namespace kova {
namespace msg {

namespace {

std::string FloatLiteral(double value, bool singlePrecision) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  return FieldScalar::FormatFloat(value, singlePrecision);
}

}  // namespace

JsonFieldWriter::JsonFieldWriter(std::ostream& out) : out_(out) {
  out_ << '{';
  frames_.push_back(Frame());
}

std::string JsonFieldWriter::Quote(const char* text, size_t size) {
  std::string quoted = "\"";
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Bytes, not UTF-8: each one stands for the code point of its value.
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

void JsonFieldWriter::StartChild(const std::string& name) {
  Frame& frame = frames_.back();
  if (frame.written++ > 0) out_ << ',';
  out_ << '\n' << std::string(2 * frames_.size(), ' ');
  if (!frame.isList) out_ << Quote(name.data(), name.size()) << ": ";
}

void JsonFieldWriter::Value(const std::string& name, const FieldScalar& value) {
  StartChild(name);
  switch (value.kind) {
    case FieldScalar::Kind::kAbsent:
      out_ << "null";
      break;
    case FieldScalar::Kind::kBool:
      out_ << (value.boolValue ? "true" : "false");
      break;
    case FieldScalar::Kind::kSigned:
      out_ << value.signedValue;
      break;
    case FieldScalar::Kind::kUnsigned:
      out_ << value.unsignedValue;
      break;
    case FieldScalar::Kind::kFloat:
      out_ << FloatLiteral(value.floatValue, value.singlePrecision);
      break;
    case FieldScalar::Kind::kEnum:
      if (value.text.empty()) {
        out_ << value.signedValue;
      } else {
        out_ << Quote(value.text.data(), value.text.size());
      }
      break;
    case FieldScalar::Kind::kText:
      out_ << Quote(value.text.data(), value.text.size());
      break;
    case FieldScalar::Kind::kBytes: {
      out_ << '"' << HexText::Encode(value.bytes, value.size) << '"';
      if (value.bytesAreText && !frames_.back().isList) {
        StartChild(name + "_text");
        out_ << Quote(reinterpret_cast<const char*>(value.bytes), value.size - 1);
      }
      break;
    }
  }
}

void JsonFieldWriter::BeginObject(const std::string& name) {
  StartChild(name);
  out_ << '{';
  frames_.push_back(Frame());
}

void JsonFieldWriter::EndObject() {
  if (frames_.size() > 1 && !frames_.back().isList) End('}');
}

void JsonFieldWriter::BeginList(const std::string& name, size_t /*size*/) {
  StartChild(name);
  out_ << '[';
  Frame frame;
  frame.isList = true;
  frames_.push_back(frame);
}

void JsonFieldWriter::EndList() {
  if (frames_.size() > 1 && frames_.back().isList) End(']');
}

void JsonFieldWriter::End(char close) {
  const bool empty = frames_.back().written == 0;
  frames_.pop_back();
  if (!empty) out_ << '\n' << std::string(2 * frames_.size(), ' ');
  out_ << close;
}

void JsonFieldWriter::Finish() {
  if (frames_.empty()) return;
  while (frames_.size() > 1) End(frames_.back().isList ? ']' : '}');
  End('}');
  out_ << '\n';
  out_.flush();
}

}  // namespace msg
}  // namespace kova
