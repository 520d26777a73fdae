// TextFieldWriter: kova-msg's text form, written as the fields arrive.
//   - one "name: value" line per field; an object's fields follow its
//     "name:" line, indented by two more spaces ("name: {}" when it has none);
//   - a list of numbers (or other short scalars) on one line, "name: [1, 2]";
//     a list of objects, texts or byte strings as "name: N entries" followed
//     by one "[i]:" line or block per element ("name:" alone for a list of
//     kStreamed);
//   - unsigned values with the hex hint as "36880 (0x9010)", and IDs with
//     all 16 digits, "... (0x5A656E7472001010)": hex in upper case, as the
//     JSON form writes IDs;
//     enumerators as "NAME (3)", or the bare number when unnamed;
//   - texts quoted, printable UTF-8 as it is, quotes and backslashes
//     escaped, tab, line feed and carriage return as \t, \n, \r, any other
//     byte as \xNN;
//   - byte strings as "0a0b0c (3 bytes)", and text byte strings as
//     "\"name\" (6e616d6500, 5 bytes)"; absent fields as "absent";
//   - a scalar's kind and note in parentheses after it: "1000 (int)",
//     "0 (default)".
// Owned by its caller; writes to a stream that must outlive it. One thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

class TextFieldWriter : public FieldWriter {
 public:
  explicit TextFieldWriter(std::ostream& out);

  void Value(const std::string& name, const FieldScalar& value) override;
  void BeginObject(const std::string& name) override;
  void EndObject() override;
  void BeginList(const std::string& name, size_t size) override;
  void EndList() override;
  void Finish() override;

  // The text of one scalar as it appears after "name: ".
  static std::string Format(const FieldScalar& value);

 private:
  struct Frame {
    bool isList = false;
    size_t size = 0;     // lists: elements announced
    size_t written = 0;  // children written so far
    bool inlineList = false;
    size_t indent = 0;  // of this frame's children
  };

  // Starts a child of the innermost frame: its "name:" or "[i]:" label on a
  // line of its own, or the separator inside an inline list (a list whose
  // first element `isShort`). Returns the indent for the child's children.
  size_t StartChild(const std::string& name, bool isShort);

  std::ostream& out_;
  std::vector<Frame> frames_;
};

}  // namespace msg
}  // namespace kova
