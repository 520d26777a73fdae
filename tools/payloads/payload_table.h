// PayloadTable: the byte layout of one nanoapp's payloads, for the tools.
// Each nanoapp that sends the host a payload has one table: its fields in
// the order in which they travel, each with its type, its unit and the
// payload version that adds it, and its messages, one per version. A
// version's payload is its fields packed in that order, little-endian, so
// the offsets and the size of every version follow from the table.
//
// kova-msg's layouts and the fields that its "payload" shows, the simulated
// nanoapps' encoders, the fuzz targets' seeds and the README's table of
// layouts all come from these tables; a test checks the library's own
// decoders (clients/) against them field by field.
//
// The tables are constant, built once; every member is safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace payloads {

enum class FieldType { kUint32, kUint64, kInt32, kInt64, kFloat, kFloat3 };

// "uint32", "uint64", "int32", "int64", "float", "float[3]".
const char* FieldTypeName(FieldType type);
// Its width in bytes.
size_t FieldTypeWidth(FieldType type);

struct PayloadField {
  const char* name;  // as kova-msg's "payload" and kova-sim's scenarios name it
  FieldType type;
  const char* unit;  // "" when none
  int since;         // the first version that carries it
};

struct PayloadMessage {
  uint32_t type;     // the message type that carries this version
  int version;       // 1 for a payload that has only one
  const char* name;  // "drop event V2", "barometric peak"
};

// A field where one version carries it.
struct PlacedField {
  const PayloadField* field;
  size_t offset;
  size_t width;
};

// A field's value: an unsigned type's in `unsignedValue`, a signed type's in
// `signedValue`, a float's in `floats[0]`, a float[3]'s in `floats`.
struct FieldValue {
  uint64_t unsignedValue = 0;
  int64_t signedValue = 0;
  float floats[3] = {0.0f, 0.0f, 0.0f};

  static FieldValue Unsigned(uint64_t value);
  static FieldValue Signed(int64_t value);
  static FieldValue Float(float value);
  static FieldValue Floats(float x, float y, float z);
};

// Values by field name.
using PayloadValues = std::map<std::string, FieldValue>;

class PayloadTable {
 public:
  PayloadTable(const char* nanoapp, uint64_t nanoappId, std::vector<PayloadField> fields,
               std::vector<PayloadMessage> messages);

  // Every nanoapp that the library serves, in the tools' order:
  // drop_detect, ip_health, ar_bridge, structural_health (which sends no
  // payload, so its table is empty).
  static const std::vector<PayloadTable>& All();
  // The table of a nanoapp by name or by ID; null for none.
  static const PayloadTable* Find(const std::string& nanoapp);
  static const PayloadTable* ById(uint64_t nanoappId);
  // REQUIRES: the nanoapp is in All().
  static const PayloadTable& Named(const std::string& nanoapp);

  const char* nanoapp() const { return nanoapp_; }
  uint64_t nanoappId() const { return nanoapp_id_; }
  const std::vector<PayloadField>& fields() const { return fields_; }
  // Oldest version first.
  const std::vector<PayloadMessage>& messages() const { return messages_; }

  // The message of a type or of a version; null for none.
  const PayloadMessage* ByType(uint32_t type) const;
  const PayloadMessage* ByVersion(int version) const;

  // The fields of `version` with their offsets, in order; empty for a
  // version that the table does not have.
  std::vector<PlacedField> Layout(int version) const;
  // The payload's size in `version`; 0 for a version that it does not have.
  size_t Size(int version) const;
  // Where `version` carries `field`; none when it does not.
  std::optional<size_t> Offset(const std::string& field, int version) const;

  // The payload of `version` with `values`: a field without a value is 0,
  // and a value of a field that the version does not carry is left out.
  // Empty for a version that the table does not have.
  std::vector<uint8_t> Encode(int version, const PayloadValues& values) const;
  // The fields of `version` read from `bytes`.
  // REQUIRES: `bytes` holds at least Size(version) bytes.
  PayloadValues Decode(int version, const uint8_t* bytes) const;

 private:
  const char* nanoapp_;
  uint64_t nanoapp_id_;
  std::vector<PayloadField> fields_;
  std::vector<PayloadMessage> messages_;
};

}  // namespace payloads
}  // namespace kova
