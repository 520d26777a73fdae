// FieldWriter: the output side of kova-msg. The inspectors describe what
// they decoded as a stream of named fields, objects and lists; a FieldWriter
// (TextFieldWriter or JsonFieldWriter) renders the stream.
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
  // A 64-bit identifier (a nanoapp ID, a hub ID): written in hex as well as
  // in decimal, and in JSON as a hex string (see JsonFieldWriter).
  static FieldScalar Id(uint64_t value);
  static FieldScalar SignedId(int64_t value);
  // `singlePrecision`: written as the float that it came from.
  static FieldScalar Float(double value, bool singlePrecision = true);
  static FieldScalar Enum(int64_t number, std::string name);
  // `text` should be UTF-8; the writers escape or replace what is not.
  static FieldScalar Text(std::string text);
  // A byte string; written as text too when it holds text (LooksLikeText).
  static FieldScalar Bytes(const uint8_t* data, size_t size);
  static FieldScalar Bytes(const std::vector<uint8_t>& bytes);

  // A remark that only the text form shows, in parentheses after the value.
  FieldScalar& WithNote(std::string note);
  // The value's type by name ("int", "float"...): JSON writes the value as
  // {"kind": KIND, "value": VALUE}, the text form adds "(KIND)".
  FieldScalar& WithKind(std::string kind);

  // True when `size` bytes are text: valid UTF-8 without control characters
  // (tab, line feed and carriage return allowed) and without zero bytes,
  // except for one zero byte at the end, the way the host messages carry
  // names. A lone zero byte is the empty text; no bytes at all are not text.
  static bool LooksLikeText(const uint8_t* data, size_t size);
  // The text of bytes that LooksLikeText: without their terminating zero.
  static std::string TextOf(const uint8_t* data, size_t size);
  // True when `text` is valid UTF-8 (control characters allowed).
  static bool IsUtf8(const std::string& text);
  // The length of the printable character at `data` (at most `left` bytes):
  // 1 for printable ASCII, 2 to 4 for other UTF-8; 0 for a control character
  // or a byte that starts no valid sequence.
  static size_t PrintableCharacter(const uint8_t* data, size_t left);

  // The fewest significant digits that read back as `value` (as a float
  // when `singlePrecision`), e.g. "9.8", "-0", "1e+20"; "nan", "inf", "-inf".
  static std::string FormatFloat(double value, bool singlePrecision);

  Kind kind = Kind::kAbsent;
  bool boolValue = false;
  int64_t signedValue = 0;  // also the enumerator's number
  uint64_t unsignedValue = 0;
  bool showHex = false;
  bool isId = false;  // kSigned or kUnsigned
  double floatValue = 0.0;
  bool singlePrecision = true;
  std::string text;  // the enumerator's name, or the text
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool bytesAreText = false;
  std::string note;
  std::string typeName;  // WithKind
};

class FieldWriter {
 public:
  virtual ~FieldWriter() = default;

  // In an object every call names its field; in a list `name` is ignored.
  virtual void Value(const std::string& name, const FieldScalar& value) = 0;
  virtual void BeginObject(const std::string& name) = 0;
  virtual void EndObject() = 0;
  // The size of a list whose elements are not known yet, as they are read
  // from a stream: the JSON form writes each element of such a list in the
  // root object as soon as it ends, rather than all at Finish().
  static constexpr size_t kStreamed = static_cast<size_t>(-1);

  // `size`: the number of elements that will follow, or kStreamed.
  virtual void BeginList(const std::string& name, size_t size) = 0;
  virtual void EndList() = 0;
  // Closes the root object and ends the output.
  virtual void Finish() = 0;
};

}  // namespace msg
}  // namespace kova
