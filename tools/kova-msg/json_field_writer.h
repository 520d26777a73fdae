// JsonFieldWriter: kova-msg's JSON form, written as the fields arrive. One
// JSON object, indented by two spaces per level, with the fields in the order
// given:
//   - integers as numbers, exactly (64-bit values included); floats in the
//     fewest digits that read back the same, NaN and the infinities as the
//     strings "NaN", "Infinity" and "-Infinity";
//   - enumerators as their name (a string), or their number when unnamed;
//   - byte strings as a string of hex digits; a text byte string also gets a
//     sibling field "<name>_text" with the text (terminating zero left out);
//   - absent fields as null. Notes are not written.
// Owned by its caller; writes to a stream that must outlive it. One thread.
#pragma once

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

  // A JSON string literal holding `size` bytes of `text`.
  static std::string Quote(const char* text, size_t size);

 private:
  struct Frame {
    bool isList = false;
    size_t written = 0;
  };

  // The separator, line break and indent before a child, then its key.
  void StartChild(const std::string& name);
  void End(char close);

  std::ostream& out_;
  std::vector<Frame> frames_;
};

}  // namespace msg
}  // namespace kova
