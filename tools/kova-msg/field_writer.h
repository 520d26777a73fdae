// FieldWriter: the output side of kova-msg. The inspectors describe what
// they decoded as a stream of named fields, objects and lists; a FieldWriter
// (TextFieldWriter or JsonFieldWriter) renders the stream as it comes, so a
// message of any size is printed without building a copy of it in memory.
//
// FieldScalar is one value of that stream. Byte strings point into the
// caller's buffer and are read only during the call that passes them.
//
// A writer belongs to one thread. The root object is open from construction;
// calls must nest (every Begin has its End), and Finish() ends the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace msg {

struct FieldScalar {
  enum class Kind {
    kAbsent,  // a field that the message leaves out, or one not shown
    kBool,
    kSigned,
    kUnsigned,
    kFloat,
    kEnum,  // a number with a name, or without one when the schema has none
    kText,
    kBytes,
  };

  static FieldScalar Absent(std::string note = "");
  static FieldScalar Bool(bool value);
  static FieldScalar Signed(int64_t value);
  // `showHex`: the text form adds the value in hex.
  static FieldScalar Unsigned(uint64_t value, bool showHex = false);
  // `singlePrecision`: written as the float that it came from.
  static FieldScalar Float(double value, bool singlePrecision = true);
  static FieldScalar Enum(int64_t number, std::string name);
  static FieldScalar Text(std::string text);
  // `bytesAreText`: the bytes are printable text with a terminating zero
  // byte (see LooksLikeText), written as text too.
  static FieldScalar Bytes(const uint8_t* data, size_t size, bool bytesAreText);
  static FieldScalar Bytes(const std::vector<uint8_t>& bytes);

  // A remark that only the text form shows, in parentheses after the value.
  FieldScalar& WithNote(std::string note);

  // True for printable ASCII (and tab) ending in one zero byte, the way the
  // host messages carry names and other texts.
  static bool LooksLikeText(const uint8_t* data, size_t size);

  // The fewest significant digits that read back as `value` (as a float
  // when `singlePrecision`), e.g. "9.8", "-0", "1e+20"; "nan", "inf", "-inf".
  static std::string FormatFloat(double value, bool singlePrecision);

  Kind kind = Kind::kAbsent;
  bool boolValue = false;
  int64_t signedValue = 0;  // also the enumerator's number
  uint64_t unsignedValue = 0;
  bool showHex = false;
  double floatValue = 0.0;
  bool singlePrecision = true;
  std::string text;  // the enumerator's name, or the text
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool bytesAreText = false;
  std::string note;
};

class FieldWriter {
 public:
  virtual ~FieldWriter() = default;

  // In an object every call names its field; in a list `name` is ignored.
  virtual void Value(const std::string& name, const FieldScalar& value) = 0;
  virtual void BeginObject(const std::string& name) = 0;
  virtual void EndObject() = 0;
  // `size`: the number of elements that will follow.
  virtual void BeginList(const std::string& name, size_t size) = 0;
  virtual void EndList() = 0;
  // Closes the root object and ends the output.
  virtual void Finish() = 0;
};

}  // namespace msg
}  // namespace kova
