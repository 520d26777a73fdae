/*
 * Walks a verified message from its root table and stops at the first misaligned scalar or struct
 * field. ofTable() goes through the fields that the schema's type table lists and hands each
 * present one to ofField(), which checks it in place or follows offsets back into ofTable(), for
 * union values by way of ofUnionMember(). Nothing here checks bounds, so the verifier must have
 * passed the buffer first.
 */
#include "chre/protocol/field_alignment.h"

#include <flatbuffers/minireflect.h>

#include <algorithm>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/type_codes.h"

namespace chre {

namespace {

using flatbuffers::TypeTable;

// Null for a code that refers to no other type, such as a plain integer, whose sequence_ref is
// negative.
const TypeTable* referencedBy(const TypeTable* type, const flatbuffers::TypeCode& code) {
  return code.sequence_ref >= 0 ? type->type_refs[code.sequence_ref]() : nullptr;
}

// Where the offset at `offset` points; verified, so inside the buffer.
const uint8_t* follow(const uint8_t* offset) {
  return offset + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(offset);
}

bool aligned(const uint8_t* buffer, const uint8_t* position, size_t alignment) {
  // The mask needs a power of two: position 12 with alignment 8 gives 12 & 7 = 4, so it is
  // refused.
  return (static_cast<size_t>(position - buffer) & (alignment - 1)) == 0;
}

}  // namespace

bool FieldAlignment::ofMessage(const uint8_t* buffer) {
  return ofTable(buffer, follow(buffer), fbs::MessageContainerTypeTable());
}

bool FieldAlignment::ofTable(const uint8_t* buffer, const uint8_t* table, const TypeTable* type) {
  const auto* fields = reinterpret_cast<const flatbuffers::Table*>(table);
  // A union's type field comes just before its value field.
  uint8_t unionType = 0;
  for (size_t i = 0; i < type->num_elems; ++i) {
    const flatbuffers::TypeCode& code = type->type_codes[i];
    const uint8_t* field = fields->GetAddressOf(
        flatbuffers::FieldIndexToOffset(static_cast<flatbuffers::voffset_t>(i)));
    const bool isUnionType = code.base_type == flatbuffers::ET_UTYPE && !isRepeating(code);
    if (field == nullptr) {
      // Reset so that the value field that follows is not read with the type of an earlier union
      // in this table.
      if (isUnionType) unionType = 0;
      continue;
    }
    if (!ofField(buffer, field, code, referencedBy(type, code), unionType)) return false;
    if (isUnionType) unionType = *field;
  }
  return true;
}

bool FieldAlignment::ofField(const uint8_t* buffer, const uint8_t* field,
                             const flatbuffers::TypeCode& code, const TypeTable* referenced,
                             uint8_t unionType) {
  const auto base = static_cast<flatbuffers::ElementaryType>(code.base_type);
  if (isRepeating(code)) {
    // Only vectors of tables are walked further. The base test comes first because `referenced`
    // may be null for other elements.
    if (base != flatbuffers::ET_SEQUENCE || referenced->st != flatbuffers::ST_TABLE) return true;
    const uint8_t* vector = follow(field);
    const auto size = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(vector);
    for (flatbuffers::uoffset_t i = 0; i < size; ++i) {
      // The elements follow the length: with 4-byte offsets, element 0 lies at vector + 4 and
      // element 1 at vector + 8.
      const uint8_t* element = vector + sizeof(flatbuffers::uoffset_t) * (i + 1);
      if (!ofTable(buffer, follow(element), referenced)) return false;
    }
    return true;
  }
  if (base == flatbuffers::ET_STRING) return true;
  if (base != flatbuffers::ET_SEQUENCE) {
    return aligned(buffer, field, flatbuffers::InlineSize(base, nullptr));
  }
  switch (referenced->st) {
    case flatbuffers::ST_STRUCT:
      return aligned(buffer, field, ofStruct(referenced));
    case flatbuffers::ST_TABLE:
      return ofTable(buffer, follow(field), referenced);
    case flatbuffers::ST_UNION:
      return ofUnionMember(buffer, field, referenced, unionType);
    default:
      return true;
  }
}

bool FieldAlignment::ofUnionMember(const uint8_t* buffer, const uint8_t* field,
                                   const TypeTable* unionType, uint8_t type) {
  // As the verifier: a type that the schema does not know (or none) is not
  // looked into.
  const int64_t index = flatbuffers::LookupEnum(type, unionType->values, unionType->num_elems);
  // When the union has no value list, LookupEnum returns the type itself, so an unknown type may
  // lie past the end instead of giving -1.
  if (index < 0 || static_cast<size_t>(index) >= unionType->num_elems) return true;
  const TypeTable* member = referencedBy(unionType, unionType->type_codes[index]);
  if (member == nullptr || member->st != flatbuffers::ST_TABLE) return true;
  return ofTable(buffer, follow(field), member);
}

size_t FieldAlignment::ofStruct(const TypeTable* type) {
  size_t alignment = 1;
  for (size_t i = 0; i < type->num_elems; ++i) {
    const flatbuffers::TypeCode& code = type->type_codes[i];
    const auto base = static_cast<flatbuffers::ElementaryType>(code.base_type);
    const TypeTable* referenced = referencedBy(type, code);
    // A nested struct counts with its own largest member: a 2-byte field beside a struct holding
    // an 8-byte one gives 8.
    alignment = std::max(alignment, base == flatbuffers::ET_SEQUENCE
                                        ? ofStruct(referenced)
                                        : flatbuffers::InlineSize(base, referenced));
  }
  return alignment;
}

}  // namespace chre
