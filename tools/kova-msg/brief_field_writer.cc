/*
 * Condenses the fields of each list entry into one line of text. open_ and isList_ are parallel
 * stacks: index 0 is the root, 1 the list, 2 the entry, and deeper levels lie within it. Values
 * are held under their path in the entry until EndObject closes it at depth 3; WriteLine then
 * prints the ones it knows in a fixed order and clears them all.
 */
#include "tools/kova-msg/brief_field_writer.h"

#include "tools/kova-msg/text_field_writer.h"

namespace kova {
namespace msg {

BriefFieldWriter::BriefFieldWriter(std::ostream& out) : out_(out) {
  open_.push_back("");
  isList_.push_back(false);
}

// Skips root, list and entry: with "decoded" and "payload" open inside an entry, "duration_ms"
// becomes "decoded/payload/duration_ms".
std::string BriefFieldWriter::PathOf(const std::string& name) const {
  std::string path;
  for (size_t i = 3; i < open_.size(); ++i) path += open_[i] + "/";
  return path + name;
}

void BriefFieldWriter::Value(const std::string& name, const FieldScalar& value) {
  // Only fields of an entry of the list, and not inside lists of their own.
  if (open_.size() < 3 || isList_.back()) return;
  Field field;
  field.text = TextFieldWriter::Format(value);
  // Text is also kept unformatted, because WriteLine joins some values bare and others as Format
  // renders them.
  field.plain = value.kind == FieldScalar::Kind::kText ? value.text : field.text;
  field.size = value.size;
  const std::string path = PathOf(name);
  // Matches the prefix only at the start of the path. Payload fields are listed in order of
  // arrival, under their last name alone.
  if (path.rfind("decoded/payload/", 0) == 0) payload_.push_back(name + "=" + field.text);
  fields_[path] = std::move(field);
}

void BriefFieldWriter::Begin(const std::string& name, bool isList) {
  // An entry of the list is named by its place in it.
  open_.push_back(open_.size() == 2 ? "" : name);
  isList_.push_back(isList);
}

void BriefFieldWriter::BeginObject(const std::string& name) { Begin(name, /*isList=*/false); }

void BriefFieldWriter::EndObject() {
  if (open_.size() <= 1) return;
  if (open_.size() == 3) WriteLine();
  open_.pop_back();
  isList_.pop_back();
}

void BriefFieldWriter::BeginList(const std::string& name, size_t /*size*/) {
  Begin(name, /*isList=*/true);
}

void BriefFieldWriter::EndList() {
  if (open_.size() <= 1) return;
  open_.pop_back();
  isList_.pop_back();
}

// EndObject pops lists as well as objects, so this unwinds whatever is open, and an entry left
// unfinished still gets its line.
void BriefFieldWriter::Finish() {
  while (open_.size() > 1) EndObject();
  out_.flush();
}

void BriefFieldWriter::WriteLine() {
  std::string line;
  const auto add = [&line](const std::string& part) {
    if (part.empty()) return;
    if (!line.empty()) line += ' ';
    line += part;
  };
  // The two helpers below use operator[], which inserts an empty field for an absent path that
  // `has` would then report as present, so optional paths are tested first.
  const auto has = [this](const char* path) { return fields_.count(path) != 0; };
  const auto plain = [this](const char* path) { return fields_[path].plain; };
  const auto text = [this](const char* path) { return fields_[path].text; };

  add(has("line") ? "line " + plain("line") : "offset " + plain("offset"));
  if (has("time")) add(plain("time"));
  if (has("direction")) add(plain("direction") + " " + plain("transport"));
  if (has("client")) add("client=" + plain("client"));
  add(MessageWords());
  for (const std::string& field : payload_) add(field);
  if (has("payload")) add(std::to_string(fields_["payload"].size) + " bytes");
  // Appended directly, since `add` would put a space before the colon.
  if (has("decoded/handling")) line += ": " + text("decoded/handling");
  if (has("trailing_count")) {
    const std::string count = plain("trailing_count");
    line += ", " + count + (count == "1" ? " trailing byte" : " trailing bytes") + " at offset " +
            plain("trailing_offset");
  }
  if (has("display")) add("display " + text("display"));
  if (has("refused")) add("refused: " + text("refused"));
  if (has("error")) add("error: " + text("error"));
  out_ << line << '\n';
  fields_.clear();
  payload_.clear();
}

std::string BriefFieldWriter::MessageWords() {
  const auto has = [this](const char* path) { return fields_.count(path) != 0; };
  const auto plain = [this](const char* path) { return fields_[path].plain; };
  // The nanoapp form wins over the packet's type, and that over a bare message_type; an empty
  // result is skipped by `add` in WriteLine.
  if (has("nanoapp")) {
    std::string nanoapp = plain("nanoapp") + " type " + plain("message_type");
    if (has("decoded/message_type")) {
      // "barometric peak (3)": its name.
      std::string name = plain("decoded/message_type");
      const size_t number = name.rfind(" (");
      if (number != std::string::npos) name.erase(number);
      nanoapp += " (" + name + ")";
    }
    return nanoapp;
  }
  if (has("packet/message_type")) return plain("packet/message_type");
  if (has("message_type")) return plain("message_type");
  return "";
}

}  // namespace msg
}  // namespace kova
