/*
 * Writes the fields of a FlatBuffers table or struct to a FieldWriter by interpreting a
 * minireflect TypeTable at run time, without generated accessors. WriteFields walks the fields in
 * schema order and hands each to WriteField, which picks a scalar, string, vector or sequence
 * path. Nested tables, structs and unions return to WriteFields through WriteNested, so output is
 * depth first. Offsets, sizes and lengths are used as stored, so the buffer must have been
 * verified before the walk.
 */
#include "tools/kova-msg/type_table_walker.h"

#include <flatbuffers/minireflect.h>

#include <cstring>

#include "chre/protocol/type_codes.h"

namespace kova {
namespace msg {

namespace {

using flatbuffers::ElementaryType;
using flatbuffers::TypeTable;

template <typename T>
T Load(const uint8_t* at) {
  T value;
  // Copying avoids a misaligned or wrongly aliased read, since `at` is a plain byte pointer.
  // EndianScalar then turns the little-endian stored value into host order.
  memcpy(&value, at, sizeof value);
  return flatbuffers::EndianScalar(value);
}

// The table that an offset field (or vector element) at `at` points to.
const uint8_t* Follow(const uint8_t* at) { return at + Load<flatbuffers::uoffset_t>(at); }

const TypeTable* Referenced(const TypeTable* type, const flatbuffers::TypeCode& code) {
  // A negative sequence_ref means the field refers to no other type, and callers read the null as
  // "plain scalar, string or bytes". type_refs holds functions, hence the call.
  return code.sequence_ref >= 0 ? type->type_refs[code.sequence_ref]() : nullptr;
}

// An enumerator when `enumType` names one, else the bare number.
FieldScalar Integer(int64_t value, const TypeTable* enumType, bool isUnsigned, size_t width) {
  if (enumType != nullptr) {
    const char* name = flatbuffers::EnumName(value, enumType);
    // A value the schema does not name stays an enum with an empty name, so its number is kept.
    return FieldScalar::Enum(value, name != nullptr ? name : "");
  }
  if (isUnsigned) {
    // The flag is set from 256 up, and not for one-byte types: a uint16 of 255 gives false, 256
    // gives true.
    return FieldScalar::Unsigned(static_cast<uint64_t>(value), width >= 2 && value >= 256);
  }
  return FieldScalar::Signed(value);
}

FieldScalar ScalarAt(ElementaryType type, const uint8_t* at, const TypeTable* enumType) {
  switch (type) {
    case flatbuffers::ET_UTYPE:
    case flatbuffers::ET_UCHAR:
      return Integer(Load<uint8_t>(at), enumType, true, 1);
    case flatbuffers::ET_BOOL:
      return FieldScalar::Bool(Load<uint8_t>(at) != 0);
    case flatbuffers::ET_CHAR:
      return Integer(Load<int8_t>(at), enumType, false, 1);
    case flatbuffers::ET_SHORT:
      return Integer(Load<int16_t>(at), enumType, false, 2);
    case flatbuffers::ET_USHORT:
      return Integer(Load<uint16_t>(at), enumType, true, 2);
    case flatbuffers::ET_INT:
      return Integer(Load<int32_t>(at), enumType, false, 4);
    case flatbuffers::ET_UINT:
      return Integer(Load<uint32_t>(at), enumType, true, 4);
    case flatbuffers::ET_LONG:
      return FieldScalar::Signed(Load<int64_t>(at));
    // Integer would compare this as int64_t, where values from 2^63 up are negative and would miss
    // the 256 threshold.
    case flatbuffers::ET_ULONG: {
      const uint64_t value = Load<uint64_t>(at);
      return FieldScalar::Unsigned(value, value >= 256);
    }
    case flatbuffers::ET_FLOAT:
      return FieldScalar::Float(Load<float>(at), true);
    case flatbuffers::ET_DOUBLE:
      return FieldScalar::Float(Load<double>(at), false);
    // WriteField and WriteVector take strings and sequences out before calling here.
    default:
      return FieldScalar::Absent("not shown");
  }
}

// What an absent scalar reads as: every scalar of the host messages has the
// default zero.
FieldScalar DefaultScalar(ElementaryType type, const TypeTable* enumType) {
  // Eight zero bytes cover the widest scalar. Decoding them through ScalarAt gives an absent field
  // the same kind as a stored one, so an absent enum still gets the name of its value 0.
  static const uint8_t kZero[8] = {};
  return ScalarAt(type, kZero, enumType).WithNote("default");
}

// A 64-bit field named "id" or "..._id" holds an identifier.
bool IsIdField(const std::string& name, ElementaryType type) {
  const bool is64Bits = type == flatbuffers::ET_LONG || type == flatbuffers::ET_ULONG;
  // The size test keeps a bare "_id" out; "host_id" matches, "valid" does not.
  const bool isIdName =
      name == "id" || (name.size() > 3 && name.compare(name.size() - 3, 3, "_id") == 0);
  return is64Bits && isIdName;
}

FieldScalar AsId(const FieldScalar& value) {
  FieldScalar id = value.kind == FieldScalar::Kind::kSigned
                       ? FieldScalar::SignedId(value.signedValue)
                       : FieldScalar::Id(value.unsignedValue);
  // The id is built anew from the number, so without this copy an absent id would lose its
  // "default" note.
  id.note = value.note;
  return id;
}

// A string field: its text when it is UTF-8, otherwise its bytes.
FieldScalar StringAt(const uint8_t* at) {
  const uint8_t* string = Follow(at);
  const uint32_t length = Load<flatbuffers::uoffset_t>(string);
  const uint8_t* data = string + sizeof(flatbuffers::uoffset_t);
  // The length comes from the prefix, not from a terminator, so zero bytes inside the string are
  // kept.
  std::string text(reinterpret_cast<const char*>(data), length);
  if (FieldScalar::IsUtf8(text)) return FieldScalar::Text(std::move(text));
  return FieldScalar::Bytes(data, length);
}

void WriteNested(const std::string& name, const uint8_t* object, const TypeTable* type,
                 FieldWriter& writer) {
  writer.BeginObject(name);
  // The caller's `exclude` is not handed down: it applies to the outer object's own fields.
  TypeTableWalker::WriteFields(object, type, writer);
  writer.EndObject();
}

void WriteUnion(const std::string& name, const uint8_t* field, uint8_t memberType,
                const TypeTable* unionType, FieldWriter& writer) {
  if (field == nullptr) {
    writer.Value(name, FieldScalar::Absent());
    return;
  }
  if (memberType == 0) {
    writer.Value(name, FieldScalar::Absent("present without a member type, not read"));
    return;
  }
  const int64_t index =
      flatbuffers::LookupEnum(memberType, unionType->values, unionType->num_elems);
  // LookupEnum gives -1 for a value it does not find, but returns the value itself when the type
  // has no `values` array. With 5 members and no array, member type 7 comes back as 7, which the
  // upper bound rejects before type_codes is indexed.
  if (index < 0 || index >= static_cast<int64_t>(unionType->num_elems)) {
    writer.Value(name, FieldScalar::Absent("member unknown to this schema, not read"));
    return;
  }
  const flatbuffers::TypeCode& code = unionType->type_codes[index];
  const TypeTable* member = Referenced(unionType, code);
  // The step below follows an offset to a table, so members of another shape, such as strings or
  // structs, stop here.
  if (code.base_type != flatbuffers::ET_SEQUENCE || member == nullptr ||
      member->st != flatbuffers::ST_TABLE) {
    writer.Value(name, FieldScalar::Absent("not shown"));
    return;
  }
  WriteNested(name, Follow(field), member, writer);
}

void WriteVector(const std::string& name, const uint8_t* field, ElementaryType type,
                 const TypeTable* elementType, FieldWriter& writer) {
  const uint8_t* vector = Follow(field);
  const uint32_t size = Load<flatbuffers::uoffset_t>(vector);
  const uint8_t* data = vector + sizeof(flatbuffers::uoffset_t);
  // One-byte elements with an enum type are not a byte string; they go through the list below to
  // get their names.
  const bool isByteString =
      (type == flatbuffers::ET_UCHAR || type == flatbuffers::ET_CHAR) && elementType == nullptr;
  if (isByteString) {
    writer.Value(name, FieldScalar::Bytes(data, size));
    return;
  }
  // Each element would need its own member type, which is not passed here.
  if (type == flatbuffers::ET_SEQUENCE && elementType->st == flatbuffers::ST_UNION) {
    writer.Value(name, FieldScalar::Absent("vector of unions, not shown"));
    return;
  }
  // Tables and strings take a 4-byte offset per element, while structs lie inline at full size:
  // with 12-byte structs, element 2 is at data + 24.
  const size_t elementSize = flatbuffers::InlineSize(type, elementType);
  // An empty vector still writes a list, of size 0, which sets it apart from an absent one.
  writer.BeginList(name, size);
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t* element = data + i * elementSize;
    if (type == flatbuffers::ET_SEQUENCE) {
      const bool isTable = elementType->st == flatbuffers::ST_TABLE;
      WriteNested("", isTable ? Follow(element) : element, elementType, writer);
    } else if (type == flatbuffers::ET_STRING) {
      writer.Value("", StringAt(element));
    } else {
      writer.Value("", ScalarAt(type, element, elementType));
    }
  }
  writer.EndList();
}

// Field `i` of a table or struct `object`; null when a table leaves it out.
const uint8_t* FieldAt(const uint8_t* object, const TypeTable* type, size_t i) {
  // Struct fields sit at fixed byte offsets and cannot be absent. A table field is looked up in
  // the vtable, where index 3 becomes vtable offset 4 + 3 * 2 = 10.
  if (type->st != flatbuffers::ST_TABLE) return object + type->values[i];
  return reinterpret_cast<const flatbuffers::Table*>(object)->GetAddressOf(
      flatbuffers::FieldIndexToOffset(static_cast<flatbuffers::voffset_t>(i)));
}

// Writes a field that is a table, a struct or a union; `memberType` is the
// union's type, from the field before it.
void WriteSequenceField(const std::string& name, const uint8_t* field, uint8_t memberType,
                        const TypeTable* referenced, FieldWriter& writer) {
  switch (referenced->st) {
    case flatbuffers::ST_TABLE:
    case flatbuffers::ST_STRUCT:
      if (field == nullptr) {
        writer.Value(name, FieldScalar::Absent());
      } else {
        const bool isNestedTable = referenced->st == flatbuffers::ST_TABLE;
        WriteNested(name, isNestedTable ? Follow(field) : field, referenced, writer);
      }
      break;
    case flatbuffers::ST_UNION:
      WriteUnion(name, field, memberType, referenced, writer);
      break;
    default:
      writer.Value(name, FieldScalar::Absent("not shown"));
  }
}

// Writes one field of a table (`isTable`) or struct, null when absent;
// `memberType` is a union's type, from the field before it.
void WriteField(const std::string& name, const uint8_t* field, const flatbuffers::TypeCode& code,
                const TypeTable* referenced, bool isTable, uint8_t memberType,
                FieldWriter& writer) {
  const ElementaryType elementType = static_cast<ElementaryType>(code.base_type);
  // Tested first because base_type is the element's type here: a vector of strings would otherwise
  // be read as one string.
  if (::chre::isRepeating(code)) {
    // An array in a struct lies inline without an offset or a length, so WriteVector could not
    // read it.
    if (!isTable) {
      writer.Value(name, FieldScalar::Absent("fixed-size array, not shown"));
    } else if (field == nullptr) {
      writer.Value(name, FieldScalar::Absent());
    } else {
      WriteVector(name, field, elementType, referenced, writer);
    }
  } else if (elementType == flatbuffers::ET_SEQUENCE) {
    WriteSequenceField(name, field, memberType, referenced, writer);
  } else if (elementType == flatbuffers::ET_STRING) {
    writer.Value(name, field == nullptr ? FieldScalar::Absent() : StringAt(field));
  } else {
    const FieldScalar value = field == nullptr ? DefaultScalar(elementType, referenced)
                                               : ScalarAt(elementType, field, referenced);
    // Applied after the default is filled in, so that an absent id is also written as an id.
    writer.Value(name, IsIdField(name, elementType) ? AsId(value) : value);
  }
}

}  // namespace

// `object` is the start of the table or struct itself, not the offset field that points to it.
void TypeTableWalker::WriteFields(const uint8_t* object, const TypeTable* type, FieldWriter& writer,
                                  const std::string& exclude) {
  const bool isTable = type->st == flatbuffers::ST_TABLE;
  // The member type of a union: its type field comes right before it.
  uint8_t memberType = 0;
  for (size_t i = 0; i < type->num_elems; ++i) {
    const flatbuffers::TypeCode& code = type->type_codes[i];
    const ElementaryType elementType = static_cast<ElementaryType>(code.base_type);
    const std::string name = type->names != nullptr ? type->names[i] : "field_" + std::to_string(i);
    const uint8_t* field = FieldAt(object, type, i);
    // Saved before the update below, so a type serves just the next field. If field 0 is a union
    // type holding 4, field 1 gets 4 and field 2 gets 0.
    const uint8_t previousMemberType = memberType;
    memberType =
        elementType == flatbuffers::ET_UTYPE && field != nullptr && !::chre::isRepeating(code)
            ? Load<uint8_t>(field)
            : 0;
    // Skipping comes after the update, so excluding a union's type field still leaves its value
    // for the union.
    if (name == exclude) continue;
    WriteField(name, field, code, Referenced(type, code), isTable, previousMemberType, writer);
  }
}

}  // namespace msg
}  // namespace kova
