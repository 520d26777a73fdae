/*
 * Finds the first verifier check that a host message fails and says where and why. A Walk starts
 * at the root offset and goes down through Table and Field, which come back to Table for nested
 * tables, vector elements and union members. The generated type tables steer it, so fields are
 * visited in schema order. Each position is range-checked before it is read, and the first failure
 * stores the finding and ends the walk through false returns. The order of the checks decides
 * which failure is reported.
 */
#include "tools/kova-msg/refusal_explainer.h"

#include <flatbuffers/minireflect.h>

#include <cstring>
#include <utility>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/type_codes.h"

namespace kova {
namespace msg {

namespace {

using flatbuffers::ElementaryType;
using flatbuffers::TypeTable;
using Finding = RefusalExplainer::Finding;
using flatbuffers::soffset_t;
using flatbuffers::uoffset_t;

// The limits of HostProtocolCommon::verifyMessage: the smallest buffer (a
// root offset, a table's vtable offset, a vtable's two sizes) and the
// verifier's options.
constexpr size_t kMinBufferSize = sizeof(uoffset_t) + sizeof(soffset_t) + 2 * sizeof(uint16_t);
// Both limits are inclusive: the 64th nested level passes and the 65th fails.
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxTables = 1000000;

// Holds the generated function rather than its result, so the array can be a compile-time
// constant.
struct RequiredField {
  const TypeTable* (*type)();
  const char* field;
};

// The schema's (required) fields.
constexpr RequiredField kRequiredFields[] = {
    {chre::fbs::NanoappMessageTypeTable, "message"},
    {chre::fbs::NanoappListResponseTypeTable, "nanoapps"},
    {chre::fbs::LoadNanoappRequestTypeTable, "nanoapp_binary"},
    {chre::fbs::MessageContainerTypeTable, "message"},
    {chre::fbs::MessageContainerTypeTable, "host_address"},
};

// Types are compared by the address of their table, names by their text. Two types may thus share
// a field name, as "message" does here.
bool IsRequired(const TypeTable* type, const char* field) {
  for (const RequiredField& required : kRequiredFields) {
    if (required.type() == type && strcmp(required.field, field) == 0) return true;
  }
  return false;
}

std::string At(size_t position) { return "byte " + std::to_string(position); }

// The root's path is empty, so its fields start without a dot: "message", then "message.nanoapps".
std::string Join(const std::string& path, const std::string& field) {
  return path.empty() ? field : path + "." + field;
}

// A negative sequence_ref means that the field refers to no other type, as with a plain integer.
const TypeTable* Referenced(const TypeTable* type, const flatbuffers::TypeCode& code) {
  return code.sequence_ref >= 0 ? type->type_refs[code.sequence_ref]() : nullptr;
}

// The alignment of a struct: that of its widest scalar.
size_t StructAlignment(const TypeTable* type) {
  size_t alignment = 1;
  for (size_t i = 0; i < type->num_elems; ++i) {
    const flatbuffers::TypeCode& code = type->type_codes[i];
    const auto base = static_cast<ElementaryType>(code.base_type);
    const TypeTable* referenced = Referenced(type, code);
    // A nested struct counts with its own alignment, not its size: one made of two 64-bit integers
    // takes 16 bytes but adds an alignment of 8.
    const size_t size = base == flatbuffers::ET_SEQUENCE ? StructAlignment(referenced)
                                                         : flatbuffers::InlineSize(base, nullptr);
    if (size > alignment) alignment = size;
  }
  return alignment;
}

// One walk over one buffer, the verifier's checks in its order. Every method
// returns false once a check failed, with finding_ set.
class Walk {
 public:
  // Borrows the buffer, which must outlive the walk. The counters and the finding are not reset,
  // so each walk needs a new object.
  Walk(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Returns the finding, or nothing when all checks pass. The size test comes first, so an empty
  // buffer is refused before its data pointer is used.
  std::optional<Finding> Run() {
    if (size_ < kMinBufferSize) {
      Fail("buffer_too_small", "", std::nullopt,
           std::to_string(size_) + (size_ == 1 ? " byte" : " bytes") +
               " cannot hold a host message (at least " + std::to_string(kMinBufferSize) +
               " are needed)");
      return finding_;
    }
    size_t root = 0;
    // The result of Table can be ignored here, because a failure has already set finding_.
    if (Offset(0, "", "the root offset", &root)) {
      Table(root, chre::fbs::MessageContainerTypeTable(), "");
    }
    return finding_;
  }

 private:
  // Returns false so that a check can record its finding and stop in one statement. `position` is
  // empty when no single byte is to blame, as for an absent field.
  bool Fail(const char* check, const std::string& path, std::optional<size_t> position,
            std::string reason) {
    finding_ = Finding{check, path, position, std::move(reason)};
    return false;
  }

  // The verifier's range check: `length` bytes from `at` lie in the buffer.
  bool InRange(size_t at, size_t length) const { return length < size_ && at <= size_ - length; }

  // Copies the bytes instead of casting the pointer, as the buffer itself may lie at any address,
  // and converts from FlatBuffers' little-endian order. The caller must have checked the range.
  template <typename T>
  T Load(size_t at) const {
    T value;
    memcpy(&value, data_ + at, sizeof value);
    return flatbuffers::EndianScalar(value);
  }

  // `length` bytes at `at`, aligned to `alignment`.
  bool Place(size_t at, size_t length, size_t alignment, const std::string& path,
             const std::string& what) {
    // The mask works for powers of two: position 10 with alignment 4 leaves 2 and fails. Alignment
    // counts from the start of the buffer, and it is tested before the range, so a position that
    // breaks both rules is reported as misaligned.
    if ((at & (alignment - 1)) != 0) {
      return Fail(
          "misaligned", path, at,
          what + " at " + At(at) + " is not aligned to " + std::to_string(alignment) + " bytes");
    }
    // InRange first wants the length below the buffer size, so its subtraction cannot wrap. In a
    // 20-byte buffer, 4 bytes at 16 pass and 4 bytes at 17 fail; a length of 20 fails even at 0.
    if (!InRange(at, length)) {
      return Fail("field_out_of_bounds", path, at,
                  what + " (" + std::to_string(length) + " bytes at " + At(at) +
                      ") runs past the end of the " + std::to_string(size_) + "-byte buffer");
    }
    return true;
  }

  // The offset at `at` (Verifier::VerifyOffset); `target` gets where it
  // points.
  bool Offset(size_t at, const std::string& path, const std::string& what, size_t* target) {
    if (!Place(at, sizeof(flatbuffers::uoffset_t), sizeof(flatbuffers::uoffset_t), path, what)) {
      return false;
    }
    const uint32_t offset = Load<flatbuffers::uoffset_t>(at);
    const std::string where = what + " at " + At(at);
    // Offsets count from their own position, so 0 would point back at itself.
    if (offset == 0) return Fail("bad_offset", path, at, where + " is 0");
    if (static_cast<int32_t>(offset) < 0) {
      return Fail("bad_offset", path, at, where + " is negative (" + std::to_string(offset) + ")");
    }
    // Offset 12 at byte 4 points to byte 16. One byte is tested here; the check of the target
    // itself covers its full length.
    if (!InRange(at + offset, 1)) {
      return Fail("bad_offset", path, at,
                  where + " points to " + At(at + offset) + ", past the end of the " +
                      std::to_string(size_) + "-byte buffer");
    }
    *target = at + offset;
    return true;
  }

  // Verifier::VerifyTableStart; `vtable` and `vtableSize` get its vtable.
  bool TableStart(size_t table, const std::string& path, size_t* vtable, uint16_t* vtableSize) {
    const std::string what = "the table at " + At(table);
    if ((table & 3) != 0) return Fail("bad_table", path, table, what + " is not aligned to 4");
    // Must come before the load below, which reads these 4 bytes.
    if (!InRange(table, 4)) return Fail("bad_table", path, table, what + " lies outside");
    *vtable = table - static_cast<size_t>(Load<flatbuffers::soffset_t>(table));
    // Table lowers depth_ again when it is done, but tables_ keeps growing: it counts every table
    // visited, including one reached twice.
    ++depth_;
    ++tables_;
    if (depth_ > kMaxDepth) {
      return Fail("too_deep", path, table,
                  "tables nested more than " + std::to_string(kMaxDepth) + " deep");
    }
    if (tables_ > kMaxTables) {
      return Fail("too_many_tables", path, table,
                  "more than " + std::to_string(kMaxTables) + " tables");
    }
    const std::string vtableWhat = "the vtable of " + what;
    // The signed offset is subtracted, so the vtable may lie on either side: for a table at 20, an
    // offset of 8 gives 12 and -8 gives 28. A result below zero wraps to a huge position, which
    // the range check refuses.
    if ((*vtable & 1) != 0 || !InRange(*vtable, 2)) {
      return Fail("bad_vtable", path, table,
                  vtableWhat +
                      " lies outside the buffer or is "
                      "misaligned (at offset " +
                      std::to_string(static_cast<int64_t>(*vtable) - static_cast<int64_t>(table)) +
                      " from it)");
    }
    *vtableSize = Load<flatbuffers::voffset_t>(*vtable);
    // Entries take two bytes each. With an even size, an entry that starts inside the vtable also
    // ends inside it, which Table relies on.
    if ((*vtableSize & 1) != 0) {
      return Fail("bad_vtable", path, *vtable,
                  vtableWhat + " has an odd size, " + std::to_string(*vtableSize));
    }
    if (!InRange(*vtable, *vtableSize)) {
      return Fail("bad_vtable", path, *vtable,
                  vtableWhat + " (" + std::to_string(*vtableSize) + " bytes at " + At(*vtable) +
                      ") runs past the end of the buffer");
    }
    return true;
  }

  // A vector's or a string's length and elements (VerifyVectorOrString);
  // `end` gets the byte after its elements.
  bool Elements(size_t vector, size_t elementSize, const std::string& path, bool isString,
                uint32_t* count, size_t* end) {
    const char* what = isString ? "string" : "vector";
    const char* check = isString ? "bad_string" : "bad_vector";
    const std::string length = std::string("the length of the ") + what;
    if (!Place(vector, sizeof(flatbuffers::uoffset_t), sizeof(flatbuffers::uoffset_t), path,
               length)) {
      return false;
    }
    *count = Load<flatbuffers::uoffset_t>(vector);
    // Keeps the byte count computed next from overflowing, so it has to come before the
    // multiplication.
    if (*count >= FLATBUFFERS_MAX_BUFFER_SIZE / elementSize) {
      return Fail(check, path, vector,
                  std::string("the ") + what + " claims " + std::to_string(*count) + " elements");
    }
    // Three 4-byte elements in a vector at byte 20 take 4 + 12 = 16 bytes, which puts `end` at 36.
    const size_t bytes = sizeof(flatbuffers::uoffset_t) + elementSize * *count;
    *end = vector + bytes;
    // `count` and `end` are already set at this point, so callers may use them only after a true
    // result.
    if (!InRange(vector, bytes)) {
      return Fail(check, path, vector,
                  std::string("the ") + what + " of " + std::to_string(*count) +
                      (*count == 1 ? " element" : " elements") + " (" + std::to_string(bytes) +
                      " bytes at " + At(vector) + ") runs past the end of the " +
                      std::to_string(size_) + "-byte buffer");
    }
    return true;
  }

  // The stored length leaves out the terminating zero. A 3-character string at byte 20 takes 7
  // bytes, and its zero must be at byte 27.
  bool String(size_t string, const std::string& path) {
    uint32_t count = 0;
    size_t end = 0;
    if (!Elements(string, 1, path, /*isString=*/true, &count, &end)) return false;
    // The length check stopped just before this byte, so it needs its own test before it is read.
    if (!InRange(end, 1)) {
      return Fail(
          "bad_string", path, end,
          "the string's terminating zero byte at " + At(end) + " lies past the end of the buffer");
    }
    if (data_[end] != 0) {
      return Fail("bad_string", path, end, "the string does not end in a zero byte at " + At(end));
    }
    return true;
  }

  // Scalars and structs lie inline, so the check of the whole range is enough for them. Tables and
  // strings are stored as offsets, and each one is followed.
  bool Vector(size_t vector, ElementaryType base, const TypeTable* element,
              const std::string& path) {
    // The schema has no vectors of unions; their checks are not mirrored.
    if (base == flatbuffers::ET_SEQUENCE && element->st == flatbuffers::ST_UNION) return true;
    if (base == flatbuffers::ET_UTYPE) return true;
    const bool isTable = base == flatbuffers::ET_SEQUENCE && element->st == flatbuffers::ST_TABLE;
    const bool isOffset = isTable || base == flatbuffers::ET_STRING;
    const size_t elementSize =
        isOffset ? sizeof(flatbuffers::uoffset_t) : flatbuffers::InlineSize(base, element);
    uint32_t count = 0;
    size_t end = 0;
    if (!Elements(vector, elementSize, path, /*isString=*/false, &count, &end)) return false;
    // Vectors of tables and strings follow each offset unchecked, as the
    // verifier does: the target's own checks catch one that points outside.
    for (uint32_t i = 0; isOffset && i < count; ++i) {
      // Each offset counts from its own slot, not from the start of the vector. For a vector at
      // byte 20, the slot of element 2 is 20 + 4 + 8 = 32.
      const size_t at = vector + sizeof(flatbuffers::uoffset_t) + i * elementSize;
      const size_t target = at + Load<flatbuffers::uoffset_t>(at);
      const std::string elementPath = path + "[" + std::to_string(i) + "]";
      const bool ok = isTable ? Table(target, element, elementPath) : String(target, elementPath);
      if (!ok) return false;
    }
    return true;
  }

  // The member of a union whose type field held `memberType`.
  bool UnionMember(size_t value, uint8_t memberType, const TypeTable* unionType,
                   const std::string& path) {
    // Type 0 means that the union holds no member, so the value is not looked into.
    if (memberType == 0) return true;
    // Enum values need not run without gaps, so the type is mapped to its index in the type table
    // first.
    const int64_t index =
        flatbuffers::LookupEnum(memberType, unionType->values, unionType->num_elems);
    // The verifier accepts a member type that the schema does not know.
    if (index < 0 || index >= static_cast<int64_t>(unionType->num_elems)) return true;
    const flatbuffers::TypeCode& code = unionType->type_codes[index];
    const TypeTable* member = Referenced(unionType, code);
    if (code.base_type == flatbuffers::ET_STRING) return String(value, path);
    // A member that is neither a string nor a table is accepted without further checks.
    if (member == nullptr || member->st != flatbuffers::ST_TABLE) return true;
    return Table(value, member, path);
  }

  // One field of a table, present at `field` (0 when absent).
  bool Field(size_t field, const TypeTable* type, size_t index, uint8_t previousMemberType,
             const std::string& path) {
    const flatbuffers::TypeCode& code = type->type_codes[index];
    const auto base = static_cast<ElementaryType>(code.base_type);
    const TypeTable* referenced = Referenced(type, code);
    const bool isStruct = base == flatbuffers::ET_SEQUENCE && !::chre::isRepeating(code) &&
                          referenced->st == flatbuffers::ST_STRUCT;
    // An enum field also refers to a type table but is stored as a plain integer, so the base type
    // decides, not `referenced`.
    const bool isScalar = base != flatbuffers::ET_SEQUENCE && base != flatbuffers::ET_STRING &&
                          !::chre::isRepeating(code);
    // Absence is normal in FlatBuffers and fails just for the fields in kRequiredFields. There is
    // no byte to point at, hence no position.
    if (field == 0) {
      if (!IsRequired(type, type->names[index])) return true;
      return Fail("required_field_absent", path, std::nullopt,
                  "the field is absent, but the schema requires it");
    }
    if (isStruct) {
      // In a struct's type table, the entry after the last field offset is the size of the whole
      // struct.
      return Place(field, referenced->values[referenced->num_elems], StructAlignment(referenced),
                   path, "the struct");
    }
    if (isScalar) {
      const size_t size = flatbuffers::InlineSize(base, referenced);
      return Place(field, size, size, path, "the field");
    }
    size_t target = 0;
    // What is left, vectors, strings, unions and tables, lies elsewhere in the buffer and is
    // reached through an offset.
    if (!Offset(field, path, "the field's offset", &target)) return false;
    // Must come before the string test: a vector of strings has the string base type too.
    if (::chre::isRepeating(code)) return Vector(target, base, referenced, path);
    if (base == flatbuffers::ET_STRING) return String(target, path);
    if (referenced->st == flatbuffers::ST_UNION) {
      return UnionMember(target, previousMemberType, referenced, path);
    }
    return Table(target, referenced, path);
  }

  // Checks the table's start, then its fields in schema order. That order matters for unions,
  // whose type field comes right before the value.
  bool Table(size_t table, const TypeTable* type, const std::string& path) {
    size_t vtable = 0;
    uint16_t vtableSize = 0;
    if (!TableStart(table, path, &vtable, &vtableSize)) return false;
    uint8_t memberType = 0;
    for (size_t i = 0; i < type->num_elems; ++i) {
      // Two 2-byte sizes precede the entries, so field 3 has its slot at 4 + 3 * 2 = 10. A vtable
      // of 10 bytes ends before it, and the field counts as absent, just as with an entry of 0.
      const size_t slot = flatbuffers::FieldIndexToOffset(static_cast<flatbuffers::voffset_t>(i));
      const uint16_t offset = slot < vtableSize ? Load<flatbuffers::voffset_t>(vtable + slot) : 0;
      const size_t field = offset == 0 ? 0 : table + offset;
      if (!Field(field, type, i, memberType, Join(path, type->names[i]))) return false;
      // Keeps a union's type for the next field alone. Any other field, or an absent type, resets
      // it to 0, so a stale type cannot be applied to a later union.
      const bool isType = type->type_codes[i].base_type == flatbuffers::ET_UTYPE &&
                          !::chre::isRepeating(type->type_codes[i]);
      memberType = isType && field != 0 ? Load<uint8_t>(field) : 0;
    }
    // Without this, tables side by side would add up as if nested. The failure paths skip it,
    // since the walk ends there.
    --depth_;
    return true;
  }

  const uint8_t* data_;
  const size_t size_;
  size_t depth_ = 0;
  size_t tables_ = 0;
  std::optional<Finding> finding_;
};

}  // namespace

// The walk is a temporary, but Run returns its finding by value, so nothing refers to it
// afterwards.
std::optional<Finding> RefusalExplainer::FirstFailure(const std::vector<uint8_t>& buffer) {
  return Walk(buffer.data(), buffer.size()).Run();
}

Finding RefusalExplainer::Explain(const std::vector<uint8_t>& buffer) {
  // Meant for a buffer that the verifier has refused. If the walk finds no failure, the result
  // says so and names no position.
  if (std::optional<Finding> finding = FirstFailure(buffer)) return *finding;
  return Finding{"unexplained", "", std::nullopt,
                 "the verifier refused it, but none of its checks that kova-msg knows fails"};
}

// Names come in schema order; a type without required fields gives an empty list.
std::vector<std::string> RefusalExplainer::RequiredFields(const TypeTable* type) {
  std::vector<std::string> fields;
  for (size_t i = 0; i < type->num_elems; ++i) {
    if (IsRequired(type, type->names[i])) fields.push_back(type->names[i]);
  }
  return fields;
}

}  // namespace msg
}  // namespace kova
