/*
 * Describes the payload bytes of each nanoapp as data, and encodes and decodes through that
 * description. A table lists its fields in byte order with the version that introduced each, and
 * its messages, which tie a message type to a version. Layout() turns these into offsets, and
 * Size(), Offset(), Encode() and Decode() all build on it, so an edit to a table changes them
 * together. The tables are built once, on first use, and shared.
 */
#include "tools/payloads/payload_table.h"

#include <android-base/no_destructor.h>

#include <utility>

#include "common/little_endian.h"

namespace kova {
namespace payloads {

namespace {

using little_endian::LoadF32;
using little_endian::LoadI32;
using little_endian::LoadI64;
using little_endian::LoadU32;
using little_endian::LoadU64;

// The tables. A new nanoapp's payload is a table here (and its client, its
// inspector and its simulated nanoapp use it).
std::vector<PayloadTable> MakeTables() {
  using T = FieldType;
  // List order is byte order, and a later field may stand between older ones. In drop_detect,
  // version 2 has free_fall_ns at 0 and accel at 8, 20 bytes in all; version 3 puts impact_ns at 8
  // and moves accel to 16, 28 bytes in all. Reordering entries therefore changes the bytes of
  // existing versions. A table without messages has no version, so its layouts are empty.
  return {
      {"drop_detect",
       0x5A656E7472001010,
       {{"free_fall_ns", T::kUint64, "ns", 2},
        {"impact_ns", T::kUint64, "ns", 3},
        {"accel", T::kFloat3, "m/s^2", 2},
        {"hinge", T::kFloat, "degrees", 4},
        {"soft_drop", T::kInt32, "", 5},
        {"accel_variance", T::kFloat, "", 5},
        {"accel_autocorrelation", T::kFloat, "", 5},
        {"jerk_peak", T::kInt32, "milli-g-millis", 5},
        {"jerk_variance", T::kFloat, "", 5},
        {"jerk_autocorrelation", T::kFloat, "", 5},
        {"algorithm", T::kInt32, "", 6}},
       {{6, 2, "drop event V2"},
        {7, 3, "drop event V3"},
        {8, 4, "drop event V4"},
        {9, 5, "drop event V5"},
        {10, 6, "drop event V6"}}},
      {"ip_health",
       0x5A656E7472001022,
       {{"magnitude_hpa", T::kFloat, "hPa", 1}, {"duration_ms", T::kFloat, "ms", 1}},
       {{3, 1, "barometric peak"}}},
      {"ar_bridge",
       0x5A656E747200101B,
       {{"state", T::kInt32, "", 1}, {"detail", T::kInt64, "", 1}, {"wakeups", T::kUint32, "", 1}},
       {{4, 1, "motion-state event"}}},
      {"structural_health", 0x5A656E7472001059, {}, {}},
  };
}

// Reads only the member that `type` selects and converts nothing between kinds, so the value must
// come from the matching maker, such as Signed() for kInt32. `bytes` needs room for
// FieldTypeWidth(type).
void Store(FieldType type, const FieldValue& value, uint8_t* bytes) {
  switch (type) {
    case FieldType::kUint32:
      // Keeps the low 32 bits: 0x100000001 is stored as 1.
      little_endian::StoreU32(bytes, static_cast<uint32_t>(value.unsignedValue));
      return;
    case FieldType::kUint64:
      little_endian::StoreU64(bytes, value.unsignedValue);
      return;
    case FieldType::kInt32:
      little_endian::StoreI32(bytes, static_cast<int32_t>(value.signedValue));
      return;
    case FieldType::kInt64:
      little_endian::StoreI64(bytes, value.signedValue);
      return;
    case FieldType::kFloat:
      little_endian::StoreF32(bytes, value.floats[0]);
      return;
    case FieldType::kFloat3:
      for (int i = 0; i < 3; ++i) little_endian::StoreF32(bytes + 4 * i, value.floats[i]);
      return;
  }
}

// The inverse of Store(): 32-bit integers widen into the same 64-bit members that it reads.
FieldValue Load(FieldType type, const uint8_t* bytes) {
  switch (type) {
    case FieldType::kUint32:
      return FieldValue::Unsigned(LoadU32(bytes));
    case FieldType::kUint64:
      return FieldValue::Unsigned(LoadU64(bytes));
    case FieldType::kInt32:
      return FieldValue::Signed(LoadI32(bytes));
    case FieldType::kInt64:
      return FieldValue::Signed(LoadI64(bytes));
    case FieldType::kFloat:
      return FieldValue::Float(LoadF32(bytes));
    case FieldType::kFloat3:
      return FieldValue::Floats(LoadF32(bytes), LoadF32(bytes + 4), LoadF32(bytes + 8));
  }
  // Reached only for a value outside the cases above.
  return FieldValue();
}

}  // namespace

const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kUint32:
      return "uint32";
    case FieldType::kUint64:
      return "uint64";
    case FieldType::kInt32:
      return "int32";
    case FieldType::kInt64:
      return "int64";
    case FieldType::kFloat:
      return "float";
    case FieldType::kFloat3:
      return "float[3]";
  }
  return "";
}

// Must agree with what Store() and Load() touch, since Layout() spaces the fields by it; kFloat3
// is three 4-byte floats.
size_t FieldTypeWidth(FieldType type) {
  switch (type) {
    case FieldType::kUint32:
    case FieldType::kInt32:
    case FieldType::kFloat:
      return 4;
    case FieldType::kUint64:
    case FieldType::kInt64:
      return 8;
    case FieldType::kFloat3:
      return 12;
  }
  return 0;
}

FieldValue FieldValue::Unsigned(uint64_t value) {
  FieldValue field;
  field.unsignedValue = value;
  return field;
}

FieldValue FieldValue::Signed(int64_t value) {
  FieldValue field;
  field.signedValue = value;
  return field;
}

FieldValue FieldValue::Float(float value) {
  FieldValue field;
  field.floats[0] = value;
  return field;
}

FieldValue FieldValue::Floats(float x, float y, float z) {
  FieldValue field;
  field.floats[0] = x;
  field.floats[1] = y;
  field.floats[2] = z;
  return field;
}

PayloadTable::PayloadTable(const char* nanoapp, uint64_t nanoappId,
                           std::vector<PayloadField> fields, std::vector<PayloadMessage> messages)
    : nanoapp_(nanoapp),
      nanoapp_id_(nanoappId),
      fields_(std::move(fields)),
      messages_(std::move(messages)) {}

const std::vector<PayloadTable>& PayloadTable::All() {
  // Never destroyed, so the pointers and references handed out stay valid until the process ends,
  // even during exit.
  static const android::base::NoDestructor<std::vector<PayloadTable>> tables(MakeTables());
  return *tables;
}

const PayloadTable* PayloadTable::Find(const std::string& nanoapp) {
  for (const PayloadTable& table : All()) {
    if (nanoapp == table.nanoapp()) return &table;
  }
  return nullptr;
}

const PayloadTable* PayloadTable::ById(uint64_t nanoappId) {
  for (const PayloadTable& table : All()) {
    if (table.nanoappId() == nanoappId) return &table;
  }
  return nullptr;
}

// The name must be one from MakeTables(); for a name that may be absent, use Find() and check for
// null.
const PayloadTable& PayloadTable::Named(const std::string& nanoapp) { return *Find(nanoapp); }

// Gives the version to decode with: type 8 of drop_detect is version 4. Null for a type the table
// does not list.
const PayloadMessage* PayloadTable::ByType(uint32_t type) const {
  for (const PayloadMessage& message : messages_) {
    if (message.type == type) return &message;
  }
  return nullptr;
}

const PayloadMessage* PayloadTable::ByVersion(int version) const {
  for (const PayloadMessage& message : messages_) {
    if (message.version == version) return &message;
  }
  return nullptr;
}

std::vector<PlacedField> PayloadTable::Layout(int version) const {
  std::vector<PlacedField> placed;
  // Without this check, an unlisted version such as 7 of drop_detect would get every field.
  if (ByVersion(version) == nullptr) return placed;
  size_t offset = 0;
  for (const PayloadField& field : fields_) {
    // Fields are only ever added: one introduced in version 2 is in all later versions as well.
    if (field.since > version) continue;
    const size_t width = FieldTypeWidth(field.type);
    // Points into fields_, so a placed field must not outlive its table.
    placed.push_back({&field, offset, width});
    offset += width;
  }
  return placed;
}

size_t PayloadTable::Size(int version) const {
  size_t size = 0;
  // The last field's end remains, 16 + 12 = 28 for drop_detect version 3; 0 when there are no
  // fields.
  for (const PlacedField& placed : Layout(version)) size = placed.offset + placed.width;
  return size;
}

std::optional<size_t> PayloadTable::Offset(const std::string& field, int version) const {
  for (const PlacedField& placed : Layout(version)) {
    if (field == placed.field->name) return placed.offset;
  }
  // Also the answer for a field newer than `version`, such as impact_ns in version 2.
  return std::nullopt;
}

std::vector<uint8_t> PayloadTable::Encode(int version, const PayloadValues& values) const {
  // Starts as zeros, so a field without a value is sent as 0. Values for names outside this
  // version's layout are ignored.
  std::vector<uint8_t> bytes(Size(version));
  for (const PlacedField& placed : Layout(version)) {
    const auto value = values.find(placed.field->name);
    if (value == values.end()) continue;
    Store(placed.field->type, value->second, bytes.data() + placed.offset);
  }
  return bytes;
}

// No length is passed: the caller must have checked that `bytes` holds at least Size(version). An
// unlisted version reads nothing and gives an empty map.
PayloadValues PayloadTable::Decode(int version, const uint8_t* bytes) const {
  PayloadValues values;
  for (const PlacedField& placed : Layout(version)) {
    values[placed.field->name] = Load(placed.field->type, bytes + placed.offset);
  }
  return values;
}

}  // namespace payloads
}  // namespace kova
