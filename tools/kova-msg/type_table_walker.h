// TypeTableWalker writes every field of a FlatBuffers table (or struct) to a
// FieldWriter, guided by the mini-reflection type tables that flatc generates
// with --reflect-names (`chre::fbs::XTypeTable()`), nested tables, structs,
// vectors and unions included.
//
// Fields appear in schema order, present or not: an absent scalar shows the
// schema default, which is zero (false, the first enumerator) for every
// scalar of the host messages, with the note "default"; an absent vector,
// table or union value shows as absent. Vectors of [ubyte] and [byte] are
// byte strings (FieldScalar::Bytes tells whether they hold text); strings
// that are not valid UTF-8 are shown as byte strings too; 64-bit fields
// named "id" or "..._id" are identifiers (FieldScalar::Id). A union value whose type field is
// absent (0), or names a member that the schema does not know, is not read: the verifier does not
// look into it either.
//
// Unlike flatbuffers::IterateObject, it never dereferences a union value
// without a type, and it reads every scalar with memcpy. A class of static
// functions; safe from any thread.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <string>

#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

class TypeTableWalker {
 public:
  TypeTableWalker() = delete;

  // Writes the fields of `object`, a table or struct described by `type`,
  // leaving out the field called `exclude` (if any).
  // REQUIRES: `object` lies in a buffer that the FlatBuffers verifier of
  // its root type has passed.
  static void WriteFields(const uint8_t* object, const flatbuffers::TypeTable* type,
                          FieldWriter& writer, const std::string& exclude = "");
};

}  // namespace msg
}  // namespace kova
