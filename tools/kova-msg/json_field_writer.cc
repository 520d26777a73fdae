/*
 * Turns a sequence of field calls into a tree of JSON values and prints it. The back of open_ is
 * the container that takes the next field: Add stores into it, the Begin methods push and the End
 * methods pop. While the streamed list is open, stream_ stands in for it as an array of at most
 * one element, which WriteStreamed prints and clears once complete. Finish prints the whole tree,
 * or after a streamed list just the later fields and the closing brace.
 */
#include "tools/kova-msg/json_field_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tools/kova-msg/hex_text.h"

namespace kova {
namespace msg {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kMessageType[] = "message_type";

// The largest magnitude that every JSON reader holds exactly.
constexpr uint64_t kExactLimit = uint64_t{1} << 53;

Json Unsigned(uint64_t value) {
  // 9007199254740992 (2^53) is still a number; 9007199254740993 becomes a string.
  if (value > kExactLimit) return std::to_string(value);
  return value;
}

Json Signed(int64_t value) {
  // Negated as unsigned, since -INT64_MIN overflows int64_t; here it gives 2^63.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (magnitude > kExactLimit) return std::to_string(value);
  return value;
}

Json Float(double value, bool singlePrecision) {
  // JSON has no literal for these, and the library would print null.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest decimal of the float, as the double nearest to it, so that
  // 9.8f is written 9.8 and not 9.800000190734863.
  return strtod(FieldScalar::FormatFloat(value, singlePrecision).c_str(), nullptr);
}

// `text` with `spaces` more at the start of each line but the first.
std::string Indented(const std::string& text, size_t spaces) {
  std::string indented;
  indented.reserve(text.size());
  for (const char c : text) {
    indented += c;
    // Line breaks inside JSON strings are escaped, so this touches layout only, never a value.
    if (c == '\n') indented.append(spaces, ' ');
  }
  return indented;
}

std::string HexId(uint64_t bits) {
  char text[24];
  snprintf(text, sizeof text, "0x%016" PRIX64, bits);
  return text;
}

}  // namespace

JsonFieldWriter::JsonFieldWriter(std::ostream& out) : out_(out) { open_.push_back(&root_); }

Json JsonFieldWriter::ToJson(const FieldScalar& value) {
  Json json;
  switch (value.kind) {
    case FieldScalar::Kind::kAbsent:
      break;
    case FieldScalar::Kind::kBool:
      json = value.boolValue;
      break;
    case FieldScalar::Kind::kSigned:
      json = value.isId ? Json(HexId(static_cast<uint64_t>(value.signedValue)))
                        : Signed(value.signedValue);
      break;
    case FieldScalar::Kind::kUnsigned:
      json = value.isId ? Json(HexId(value.unsignedValue)) : Unsigned(value.unsignedValue);
      break;
    case FieldScalar::Kind::kFloat:
      json = Float(value.floatValue, value.singlePrecision);
      break;
    case FieldScalar::Kind::kEnum:
      json = value.text.empty() ? Signed(value.signedValue) : Json(value.text);
      break;
    case FieldScalar::Kind::kText:
      json = value.text;
      break;
    case FieldScalar::Kind::kBytes:
      json = HexText::Encode(value.bytes, value.size);
      break;
  }
  // The wrapper goes around the finished value, whatever its kind.
  if (value.typeName.empty()) return json;
  Json typed = Json::object();
  typed["kind"] = value.typeName;
  typed["value"] = std::move(json);
  return typed;
}

std::string JsonFieldWriter::Dump(const Json& json) {
  // With the library's default handler, invalid UTF-8 would throw.
  return json.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Json& JsonFieldWriter::Add(const std::string& name, Json value) {
  Json& parent = *open_.back();
  // Array elements have no name, so the name is dropped.
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return parent.back();
  }
  // A repeated name overwrites the earlier value in its old position.
  Json& slot = parent[name];
  slot = std::move(value);
  return slot;
}

void JsonFieldWriter::Value(const std::string& name, const FieldScalar& value) {
  if (name == kMessageType && value.kind == FieldScalar::Kind::kEnum && value.typeName.empty() &&
      !open_.back()->is_array()) {
    // One type for every message type: its number, its name beside it.
    Add(name, Signed(value.signedValue));
    if (!value.text.empty()) Add(name + "_name", value.text);
    return;
  }
  Add(name, ToJson(value));
  // A scalar is a whole element, so it can be streamed now. Siblings would become extra elements,
  // hence the return.
  if (open_.back()->is_array()) {
    WriteStreamed();
    return;
  }
  if (value.kind == FieldScalar::Kind::kBytes && value.bytesAreText) {
    Add(name + "_text", FieldScalar::TextOf(value.bytes, value.size));
  }
  if (value.isId) {
    const bool isSigned = value.kind == FieldScalar::Kind::kSigned;
    const Json number = isSigned ? Signed(value.signedValue) : Unsigned(value.unsignedValue);
    // An ID of 16 gets a sibling 16; one past 2^53 would be a decimal string here and gets none.
    if (!number.is_string()) Add(name + "_number", number);
  }
}

void JsonFieldWriter::BeginObject(const std::string& name) {
  // The pointer stays valid because fields go only into the innermost container, so its parent's
  // storage cannot move while it is open.
  open_.push_back(&Add(name, Json::object()));
}

void JsonFieldWriter::EndObject() {
  // The root is never popped, and neither is an open list.
  if (open_.size() > 1 && open_.back()->is_object()) open_.pop_back();
  WriteStreamed();
}

void JsonFieldWriter::BeginList(const std::string& name, size_t size) {
  // Only the first streamed list directly under the root is streamed; others are built in memory.
  if (size != kStreamed || open_.size() != 1 || streamed_) {
    open_.push_back(&Add(name, Json::array()));
    return;
  }
  out_ << '{';
  WriteMembers(/*after=*/false);
  out_ << (root_.empty() ? "\n  " : ",\n  ") << Dump(Json(name)) << ": [";
  // These fields are already printed; root_ now collects those that follow the list.
  root_ = Json::object();
  streamed_ = true;
  streaming_ = true;
  open_.push_back(&stream_);
}

void JsonFieldWriter::EndList() {
  // Lists nested in a streamed element are ordinary arrays and skip this branch.
  if (streaming_ && open_.back() == &stream_) {
    open_.pop_back();
    streaming_ = false;
    out_ << (elements_ == 0 ? "]" : "\n  ]");
    return;
  }
  if (open_.size() > 1 && open_.back()->is_array()) open_.pop_back();
  WriteStreamed();
}

void JsonFieldWriter::WriteStreamed() {
  // With a container still open inside the element, the back is not stream_, so nothing is printed
  // early.
  if (!streaming_ || open_.back() != &stream_ || stream_.empty()) return;
  out_ << (elements_++ == 0 ? "\n    " : ",\n    ") << Indented(Dump(stream_[0]), 4);
  stream_ = Json::array();
}

void JsonFieldWriter::WriteMembers(bool after) {
  bool first = !after;
  for (const auto& [key, value] : root_.items()) {
    out_ << (first ? "\n  " : ",\n  ") << Dump(Json(key)) << ": " << Indented(Dump(value), 2);
    first = false;
  }
}

void JsonFieldWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!streamed_) {
    // No field may be added after this, as open_ is empty.
    open_.clear();
    out_ << Dump(root_) << '\n';
    out_.flush();
    return;
  }
  if (streaming_) {
    // Drops containers left open, so that an unfinished element is still printed and the list
    // closed.
    open_.resize(1);
    open_.push_back(&stream_);
    WriteStreamed();
    EndList();
  }
  open_.clear();
  WriteMembers(/*after=*/true);
  out_ << "\n}\n";
  out_.flush();
}

}  // namespace msg
}  // namespace kova
