// JsonFieldWriter: kova-msg's JSON form. It builds the fields as they arrive
// into one nlohmann::ordered_json object and writes it at Finish(), indented
// by two spaces per level, with the fields in the order given:
//   - integers as numbers; one beyond +-2^53, which JSON readers such as jq
//     would round, as a string of its decimal digits;
//   - 64-bit identifiers (FieldScalar::Id) as a string of "0x" and 16
//     upper-case hex digits (of the two's complement for a signed one), and
//     in an object a sibling "<name>_number" with the number when it is
//     within +-2^53;
//   - floats in the fewest digits that read back the same; NaN and the
//     infinities as the strings "nan", "inf" and "-inf", as kova-sim and
//     the text form spell them;
//   - enumerators as their name (a string), or their number when unnamed;
//     but a field "message_type" in an object always as its number, and
//     its name (when it has one) in a sibling "message_type_name";
//   - texts as strings (UTF-8 as it is; invalid sequences replaced by
//     U+FFFD);
//   - byte strings as a string of hex digits; in an object, bytes that hold
//     text (FieldScalar::LooksLikeText) also get a sibling "<name>_text"
//     with the text (terminating zero left out);
//   - a value WithKind as {"kind": KIND, "value": VALUE};
//   - absent fields as null. Notes are not written.
// A list of the root object begun with kStreamed is written as it comes:
// the root's fields before it at once, then each element as it ends (the
// same text as at Finish()); fields after it at Finish().
// Owned by its caller; writes to a stream that must outlive it. One thread.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

class JsonFieldWriter : public FieldWriter {
 public:
  explicit JsonFieldWriter(std::ostream& out);

  void Value(const std::string& name, const FieldScalar& value) override;
  void BeginObject(const std::string& name) override;
  void EndObject() override;
  void BeginList(const std::string& name, size_t size) override;
  void EndList() override;
  void Finish() override;

  // The JSON value of one scalar (without its siblings).
  static nlohmann::ordered_json ToJson(const FieldScalar& value);
  // `json` as kova-msg writes it: indented by two, UTF-8 unescaped, any
  // invalid UTF-8 replaced.
  static std::string Dump(const nlohmann::ordered_json& json);

 private:
  // Adds `value` under `name` to the innermost container; returns it.
  nlohmann::ordered_json& Add(const std::string& name, nlohmann::ordered_json value);

  // The streamed list: writes its element (the one in stream_) that ended.
  void WriteStreamed();
  // Writes root_'s fields as members of the root object, after a comma
  // when `after`.
  void WriteMembers(bool after);

  std::ostream& out_;
  nlohmann::ordered_json root_ = nlohmann::ordered_json::object();
  // The streamed list's element being built; open_ points to it meanwhile.
  nlohmann::ordered_json stream_ = nlohmann::ordered_json::array();
  bool streamed_ = false;   // the streamed list began: the root's start is written
  bool streaming_ = false;  // ... and is open
  size_t elements_ = 0;     // written
  // The open containers, root first; each points into root_.
  std::vector<nlohmann::ordered_json*> open_;
  bool finished_ = false;
};

}  // namespace msg
}  // namespace kova
