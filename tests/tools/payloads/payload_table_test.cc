// The nanoapps' payload tables: the layouts that follow from them, their
// encoder and decoder, the library's own decoders (clients/) checked
// against them field by field, and the README's tables made from them.
#include "tools/payloads/payload_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clients/drop_detect_client.h"
#include "clients/drop_event.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"
#include "clients/structural_health_client.h"
#include "common/little_endian.h"

namespace kova {
namespace payloads {
namespace {

// --- Comparing values by their field's type, floats bit for bit.

bool SameValue(FieldType type, const FieldValue& a, const FieldValue& b) {
  // The type decides which member of a value counts. Both unsigned widths are kept in
  // unsignedValue and both signed widths in signedValue, so a 32-bit and a 64-bit field are
  // compared alike.
  switch (type) {
    case FieldType::kUint32:
    case FieldType::kUint64:
      return a.unsignedValue == b.unsignedValue;
    case FieldType::kInt32:
    case FieldType::kInt64:
      return a.signedValue == b.signedValue;
    case FieldType::kFloat:
      // Comparing bits rather than using == tells -0.0 from 0.0 and lets a NaN match the same NaN,
      // which suits a check that bytes came through unchanged.
      return little_endian::F32Bits(a.floats[0]) == little_endian::F32Bits(b.floats[0]);
    case FieldType::kFloat3:
      for (int i = 0; i < 3; ++i) {
        if (little_endian::F32Bits(a.floats[i]) != little_endian::F32Bits(b.floats[i]))
          return false;
      }
      return true;
  }
  // Reached when `type` holds a value that no case names; such values count as different, so a
  // check built on this fails rather than passes.
  return false;
}

// Writes a value for failure messages. Floats are printed with the stream's default of six
// significant digits, so two floats that SameValue tells apart by their low bits can print alike.
std::string Text(FieldType type, const FieldValue& value) {
  std::ostringstream out;
  switch (type) {
    case FieldType::kUint32:
    case FieldType::kUint64:
      out << value.unsignedValue;
      break;
    case FieldType::kInt32:
    case FieldType::kInt64:
      out << value.signedValue;
      break;
    case FieldType::kFloat:
      out << value.floats[0];
      break;
    case FieldType::kFloat3:
      out << "[" << value.floats[0] << ", " << value.floats[1] << ", " << value.floats[2] << "]";
      break;
  }
  return out.str();
}

// A value of `type` that no other field (`index`) has, with every byte of
// its width set, and negative where the type is signed, so that a wrong
// offset, width or signedness shows.
FieldValue Distinctive(FieldType type, int index) {
  switch (type) {
    case FieldType::kUint32:
      // The top bit is set, so reading the field as signed would give a negative number. The low
      // byte starts at 0xD0 and stays nonzero up to index 47, where it is 0xFF.
      return FieldValue::Unsigned(0xA1B2C3D0u + static_cast<uint32_t>(index));
    case FieldType::kUint64:
      return FieldValue::Unsigned(0xF1E2D3C4B5A69780ull + static_cast<uint64_t>(index));
    case FieldType::kInt32:
      // For index 0 the 32-bit pattern is 0xE5D4C3C0. The value fits in 32 bits, so a decoder that
      // extends the sign gets the same number back, and one that does not gets a positive one.
      return FieldValue::Signed(-0x1A2B3C40 - index);
    case FieldType::kInt64:
      return FieldValue::Signed(-0x1A2B3C4D5E6F7080ll - index);
    case FieldType::kFloat:
      return FieldValue::Float(-1234.5f - static_cast<float>(index));
    case FieldType::kFloat3:
      // The three elements differ in size and neighbours differ in sign, so swapped or shifted
      // elements show. Quarters and halves at this size are exact in a float, so adding the index
      // loses nothing.
      return FieldValue::Floats(101.25f + index, -202.5f - index, 303.75f + index);
  }
  return FieldValue();
}

// Numbers the fields over the whole table, not over one version, so a field has the same value
// whichever version is encoded. The result therefore also holds fields that a given version does
// not carry, and Encode has to leave those out.
PayloadValues DistinctiveValues(const PayloadTable& table) {
  PayloadValues values;
  int index = 0;
  for (const PayloadField& field : table.fields()) {
    values[field.name] = Distinctive(field.type, index++);
  }
  return values;
}

// --- What the library's decoders read, by the tables' field names.

// The acceleration of a packed payload, element by element (a packed
// member has no address to take).
template <class Payload>
FieldValue Accel(const Payload& p) {
  return FieldValue::Floats(p.accel[0], p.accel[1], p.accel[2]);
}

// This and the adapters below turn a decoded payload into a map keyed by the table's field names.
// A key must be present exactly when the version carries the field, because the test checks both
// directions; here that means no impact_ns.
PayloadValues DropV2(const uint8_t* bytes) {
  const DropEventPayloadV2 p = DropEventPayloadV2::FromBytes(bytes);
  return {{"free_fall_ns", FieldValue::Unsigned(p.freeFallDurationNs)}, {"accel", Accel(p)}};
}

// A template because it is applied to the separate payload types of V3, V4, V5 and V6, which share
// these member names. The later adapters start from its map and add their own fields: V6 goes
// through DropV5On, which goes through this.
template <class Payload>
PayloadValues DropV3On(const Payload& p) {
  return {{"free_fall_ns", FieldValue::Unsigned(p.freeFallDurationNs)},
          {"impact_ns", FieldValue::Unsigned(p.impactDurationNs)},
          {"accel", Accel(p)}};
}

PayloadValues DropV3(const uint8_t* bytes) {
  return DropV3On(DropEventPayloadV3::FromBytes(bytes));
}

PayloadValues DropV4(const uint8_t* bytes) {
  const DropEventPayloadV4 p = DropEventPayloadV4::FromBytes(bytes);
  PayloadValues values = DropV3On(p);
  values["hinge"] = FieldValue::Float(p.hingeAngle);
  return values;
}

// The choice of Signed, Unsigned or Float must follow the field's type in the table, since
// SameValue reads the member that the table's type selects. So soft_drop and jerk_peak are Signed
// while their neighbours are Float.
template <class Payload>
PayloadValues DropV5On(const Payload& p) {
  PayloadValues values = DropV3On(p);
  values["hinge"] = FieldValue::Float(p.hingeAngle);
  values["soft_drop"] = FieldValue::Signed(p.softDropFlag);
  values["accel_variance"] = FieldValue::Float(p.accelVariance);
  values["accel_autocorrelation"] = FieldValue::Float(p.accelAutocorrelation);
  values["jerk_peak"] = FieldValue::Signed(p.jerkPeak);
  values["jerk_variance"] = FieldValue::Float(p.jerkVariance);
  values["jerk_autocorrelation"] = FieldValue::Float(p.jerkAutocorrelation);
  return values;
}

PayloadValues DropV5(const uint8_t* bytes) {
  return DropV5On(DropEventPayloadV5::FromBytes(bytes));
}

PayloadValues DropV6(const uint8_t* bytes) {
  const DropEventPayloadV6 p = DropEventPayloadV6::FromBytes(bytes);
  PayloadValues values = DropV5On(p);
  values["algorithm"] = FieldValue::Signed(p.algorithmVersion);
  return values;
}

PayloadValues BaroPeak(const uint8_t* bytes) {
  const IpHealthClient::BaroPeak p = IpHealthClient::BaroPeak::FromBytes(bytes);
  return {{"magnitude_hpa", FieldValue::Float(p.magnitudeHpa)},
          {"duration_ms", FieldValue::Float(p.durationMs)}};
}

PayloadValues MotionEvent(const uint8_t* bytes) {
  using Payload = MotionStateDetectClient::MotionStateEventPayload;
  const Payload p = Payload::FromBytes(bytes);
  return {{"state", FieldValue::Signed(p.motionState)},
          {"detail", FieldValue::Signed(p.motionDetail)},
          {"wakeups", FieldValue::Unsigned(p.wakeupCount)}};
}

// One payload that the library decodes: its client's constants and its
// decoder.
struct LibraryPayload {
  // Becomes the suffix of the test's name, so it must be unique in the list and made of characters
  // that googletest accepts there.
  const char* name;
  // The key for PayloadTable::Find, which need not resemble the client's name:
  // MotionStateDetectClient goes with "ar_bridge".
  const char* nanoapp;
  uint64_t nanoappId;  // the client's kNanoappId
  uint32_t type;       // the client's message type
  size_t size;         // the decoder's kSize
  // Takes no length, so the caller must make sure that at least `size` bytes are there.
  PayloadValues (*decode)(const uint8_t* bytes);
};

// A message added to the payload tables needs a row here, or
// EachMessageOfTheTablesIsOneThatTheLibraryDecodes fails.
const LibraryPayload kLibraryPayloads[] = {
    {"DropV2", "drop_detect", DropDetectClient::kNanoappId, DropDetectClient::kMessageDropV2,
     DropEventPayloadV2::kSize, DropV2},
    {"DropV3", "drop_detect", DropDetectClient::kNanoappId, DropDetectClient::kMessageDropV3,
     DropEventPayloadV3::kSize, DropV3},
    {"DropV4", "drop_detect", DropDetectClient::kNanoappId, DropDetectClient::kMessageDropV4,
     DropEventPayloadV4::kSize, DropV4},
    {"DropV5", "drop_detect", DropDetectClient::kNanoappId, DropDetectClient::kMessageDropV5,
     DropEventPayloadV5::kSize, DropV5},
    {"DropV6", "drop_detect", DropDetectClient::kNanoappId, DropDetectClient::kMessageDropV6,
     DropEventPayloadV6::kSize, DropV6},
    {"BaroPeak", "ip_health", IpHealthClient::kNanoappId, IpHealthClient::kMessageBaroPeak,
     IpHealthClient::BaroPeak::kSize, BaroPeak},
    {"MotionEvent", "ar_bridge", MotionStateDetectClient::kNanoappId,
     MotionStateDetectClient::kMessageMotionStateEvent,
     MotionStateDetectClient::MotionStateEventPayload::kSize, MotionEvent},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LibraryPayload. Without it, a failing parameter would be shown as raw bytes.
void PrintTo(const LibraryPayload& payload, std::ostream* out) { *out << payload.name; }

class LibraryPayloadTest : public ::testing::TestWithParam<LibraryPayload> {};

// Encoded from the table, decoded by the library: every field of the
// table's version, and no other, comes back as it went in.
TEST_P(LibraryPayloadTest, DecodesWhatTheTableEncodes) {
  const LibraryPayload& library = GetParam();
  const PayloadTable* table = PayloadTable::Find(library.nanoapp);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->nanoappId(), library.nanoappId);
  // The version is found from the client's message type, so a row of kLibraryPayloads does not
  // state it, and a wrong type shows as a missing message or as a size that differs.
  const PayloadMessage* message = table->ByType(library.type);
  ASSERT_NE(message, nullptr) << "type " << library.type;
  EXPECT_EQ(table->Size(message->version), library.size);

  const PayloadValues sent = DistinctiveValues(*table);
  const std::vector<uint8_t> bytes = table->Encode(message->version, sent);
  // Must stop the test on a mismatch, since the decoder below reads from a bare pointer and would
  // run past a shorter buffer.
  ASSERT_EQ(bytes.size(), library.size);
  const PayloadValues decoded = library.decode(bytes.data());
  std::set<std::string> names;
  for (const PlacedField& placed : table->Layout(message->version)) {
    const std::string name = placed.field->name;
    names.insert(name);
    const auto value = decoded.find(name);
    ASSERT_NE(value, decoded.end()) << "the library does not decode " << name;
    EXPECT_TRUE(SameValue(placed.field->type, value->second, sent.at(name)))
        << name << ": the library reads " << Text(placed.field->type, value->second)
        << ", the table wrote " << Text(placed.field->type, sent.at(name));
  }
  // The other direction: a name that the library returns but this version's layout lacks, such as
  // hinge for V3, fails here. The loop above would not notice it.
  for (const auto& [name, value] : decoded) {
    EXPECT_EQ(names.count(name), 1u) << "the table has no " << name << " in " << message->name;
  }
}

// The last argument names each case after its payload, as in
// Clients/LibraryPayloadTest.DecodesWhatTheTableEncodes/DropV2, instead of by its index.
INSTANTIATE_TEST_SUITE_P(Clients, LibraryPayloadTest, ::testing::ValuesIn(kLibraryPayloads),
                         [](const auto& info) { return std::string(info.param.name); });

// Every payload of the tables is one that the library decodes (above), and
// every nanoapp that the library serves has a table.
TEST(PayloadTableTest, EachMessageOfTheTablesIsOneThatTheLibraryDecodes) {
  size_t messages = 0;
  for (const PayloadTable& table : PayloadTable::All()) {
    for (const PayloadMessage& message : table.messages()) {
      ++messages;
      bool found = false;
      for (const LibraryPayload& library : kLibraryPayloads) {
        // One side is made a std::string so that == compares characters and not the addresses of
        // two C strings.
        found = found ||
                (library.nanoapp == std::string(table.nanoapp()) && library.type == message.type);
      }
      EXPECT_TRUE(found) << table.nanoapp() << " " << message.name;
    }
  }
  // With each message found above, equal counts also mean that no row of kLibraryPayloads is left
  // over. This rests on nanoapp names being unique and on types being unique within a table, which
  // another test here checks.
  EXPECT_EQ(messages, std::size(kLibraryPayloads));
  // The loop above passes over a table without messages, so this one is looked up by its id.
  const PayloadTable* structural = PayloadTable::ById(StructuralHealthClient::kNanoappId);
  ASSERT_NE(structural, nullptr);
  EXPECT_STREQ(structural->nanoapp(), "structural_health");
  EXPECT_TRUE(structural->messages().empty());
}

// --- The tables themselves.

TEST(PayloadTableTest, VersionsPackTheirFieldsInOrder) {
  const PayloadTable& drop = PayloadTable::Named("drop_detect");
  // V2 is 8 bytes of free_fall_ns and 12 of accel, 20 in all. V3 puts the 8 bytes of impact_ns
  // before accel, which moves it from 8 to 16. V4 adds 4 bytes at 28, V5 six fields of 4 bytes (32
  // + 24 = 56), and V6 4 more at 56.
  const struct {
    int version;
    size_t size;
    size_t accel;  // where the acceleration is
    size_t last;   // the last field's offset
  } cases[] = {{2, 20, 8, 8}, {3, 28, 16, 16}, {4, 32, 16, 28}, {5, 56, 16, 52}, {6, 60, 16, 56}};
  for (const auto& c : cases) {
    SCOPED_TRACE("V" + std::to_string(c.version));
    EXPECT_EQ(drop.Size(c.version), c.size);
    EXPECT_EQ(drop.Offset("accel", c.version), c.accel);
    const std::vector<PlacedField> layout = drop.Layout(c.version);
    ASSERT_FALSE(layout.empty());
    EXPECT_EQ(layout.back().offset, c.last);
    // The running sum of the widths so far. Each field must start exactly there, so padding, a gap
    // or an overlap fails.
    size_t end = 0;
    for (const PlacedField& placed : layout) {
      EXPECT_EQ(placed.offset, end) << placed.field->name;
      EXPECT_LE(placed.field->since, c.version) << placed.field->name;
      end += placed.width;
    }
  }
  // A field has no offset in a version older than the one that brought it in: impact_ns comes with
  // V3 and algorithm with V6. An unknown name gives the same answer.
  EXPECT_EQ(drop.Offset("impact_ns", 2), std::nullopt);
  EXPECT_EQ(drop.Offset("algorithm", 5), std::nullopt);
  EXPECT_EQ(drop.Offset("nothing", 6), std::nullopt);
  // Versions below the first and above the last give an empty layout, size 0 and no bytes, rather
  // than the nearest version's layout.
  for (int version : {0, 1, 7}) {
    EXPECT_TRUE(drop.Layout(version).empty()) << version;
    EXPECT_EQ(drop.Size(version), 0u) << version;
    EXPECT_TRUE(drop.Encode(version, DistinctiveValues(drop)).empty()) << version;
  }
  EXPECT_EQ(PayloadTable::Named("ip_health").Size(1), 8u);
  // 4 bytes of state, 8 of detail and 4 of wakeups. The 8-byte detail sits at offset 4, as fields
  // are packed without alignment.
  EXPECT_EQ(PayloadTable::Named("ar_bridge").Size(1), 16u);
}

TEST(PayloadTableTest, EncodesLittleEndianAndDecodesWhatItEncodes) {
  // 1.0f is 0x3F800000 and -2.0f is 0xC0000000, written here with the lowest byte first.
  EXPECT_EQ(PayloadTable::Named("ip_health")
                .Encode(1, {{"magnitude_hpa", FieldValue::Float(1.0f)},
                            {"duration_ms", FieldValue::Float(-2.0f)}}),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
  // A field without a value is 0; a value that the version does not carry
  // is left out.
  EXPECT_EQ(
      PayloadTable::Named("ar_bridge")
          .Encode(1, {{"detail", FieldValue::Signed(-2)}, {"impact_ns", FieldValue::Unsigned(7)}}),
      (std::vector<uint8_t>{0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                            0}));
  for (const PayloadTable& table : PayloadTable::All()) {
    const PayloadValues values = DistinctiveValues(table);
    for (const PayloadMessage& message : table.messages()) {
      SCOPED_TRACE(message.name);
      const std::vector<uint8_t> bytes = table.Encode(message.version, values);
      const PayloadValues decoded = table.Decode(message.version, bytes.data());
      // The loop below looks up just the fields of the layout, so the equal count is what shows
      // that Decode adds no others.
      EXPECT_EQ(decoded.size(), table.Layout(message.version).size());
      for (const PlacedField& placed : table.Layout(message.version)) {
        const std::string name = placed.field->name;
        EXPECT_TRUE(SameValue(placed.field->type, decoded.at(name), values.at(name))) << name;
      }
    }
  }
}

TEST(PayloadTableTest, NamesTypesAndVersionsAreUniqueInATable) {
  std::set<std::string> nanoapps;
  std::set<uint64_t> ids;
  for (const PayloadTable& table : PayloadTable::All()) {
    SCOPED_TRACE(table.nanoapp());
    EXPECT_TRUE(nanoapps.insert(table.nanoapp()).second);
    EXPECT_TRUE(ids.insert(table.nanoappId()).second);
    // Compares addresses: the lookups must return the very entry that All() holds, not an equal
    // copy.
    EXPECT_EQ(PayloadTable::Find(table.nanoapp()), &table);
    EXPECT_EQ(PayloadTable::ById(table.nanoappId()), &table);
    std::set<std::string> fields;
    for (const PayloadField& field : table.fields()) {
      EXPECT_TRUE(fields.insert(field.name).second) << field.name;
      // Every field is carried by some version.
      EXPECT_NE(table.ByVersion(field.since), nullptr) << field.name;
    }
    std::set<uint32_t> types;
    // Starting from 0 makes versions positive as well as strictly rising. VersionsText relies on
    // that order, because Rows collects versions in the order of the messages.
    int previous = 0;
    for (const PayloadMessage& message : table.messages()) {
      EXPECT_TRUE(types.insert(message.type).second) << message.name;
      EXPECT_GT(message.version, previous) << message.name;
      previous = message.version;
    }
  }
  EXPECT_EQ(PayloadTable::Find("nope"), nullptr);
  EXPECT_EQ(PayloadTable::ById(0), nullptr);
}

// --- The README's tables of layouts.

// "V2", "V5, V6", "V2 to V6".
std::string VersionsText(const std::vector<int>& versions) {
  const auto v = [](int version) { return "V" + std::to_string(version); };
  if (versions.size() == 1) return v(versions[0]);
  // Without duplicates, the span equals the count exactly when no version is skipped: 2 to 6 spans
  // 5 and has 5 entries, while {2, 4} spans 3 and has 2.
  const bool contiguous =
      versions.back() - versions.front() + 1 == static_cast<int>(versions.size());
  if (contiguous && versions.size() > 2) return v(versions.front()) + " to " + v(versions.back());
  std::string text;
  for (int version : versions) text += (text.empty() ? "" : ", ") + v(version);
  return text;
}

// One row per field and offset, with the versions that carry it there, by
// offset.
struct Row {
  PlacedField placed;
  std::vector<int> versions;
};

// A field that moves between versions gets a row for each offset. In drop_detect, accel has one
// row at 8 for V2 and another at 16 for V3 to V6.
std::vector<Row> Rows(const PayloadTable& table) {
  std::vector<Row> rows;
  for (const PayloadMessage& message : table.messages()) {
    for (const PlacedField& placed : table.Layout(message.version)) {
      // Fields are matched by address, so this needs Layout to point at the same field object for
      // each version; copies would give each version rows of its own.
      auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
        return r.placed.field == placed.field && r.placed.offset == placed.offset;
      });
      // Takes the iterator that insert returns, since growing the vector can invalidate the old
      // one.
      if (row == rows.end()) row = rows.insert(rows.end(), Row{placed, {}});
      row->versions.push_back(message.version);
    }
  }
  // Stable, so rows that share an offset keep the order in which the versions brought them in: at
  // offset 8, accel of V2 comes before impact_ns of V3.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.placed.offset < b.placed.offset; });
  return rows;
}

void WriteReadmeTable(const PayloadTable& table, std::ostream& out) {
  char id[24];
  // Writes 18 characters and the terminator, which fit in 24. The cast makes the argument match
  // %llX whatever type uint64_t is.
  snprintf(id, sizeof id, "0x%016llX", static_cast<unsigned long long>(table.nanoappId()));
  out << table.nanoapp() << " (" << id << "): ";
  for (size_t i = 0; i < table.messages().size(); ++i) {
    const PayloadMessage& message = table.messages()[i];
    out << (i == 0 ? "" : ", ") << message.name << " (type " << message.type << ", "
        << table.Size(message.version) << " bytes)";
  }
  out << ":\n\n";
  // With a single message the Versions column would say the same in each row, so header, rule and
  // rows all leave it out.
  const bool versions = table.messages().size() > 1;
  out << "| Offset | Width | Type | Field | Unit |" << (versions ? " Versions |" : "") << "\n";
  out << "|---|---|---|---|---|" << (versions ? "---|" : "") << "\n";
  for (const Row& row : Rows(table)) {
    const PayloadField& field = *row.placed.field;
    // The text before the unit already ends in a space, so an empty unit is closed by a bare bar.
    // That gives "| |" instead of a cell with two spaces.
    out << "| " << row.placed.offset << " | " << row.placed.width << " | "
        << FieldTypeName(field.type) << " | `" << field.name << "` | " << field.unit
        << (*field.unit != '\0' ? " |" : "|");
    if (versions) out << " " << VersionsText(row.versions) << " |";
    out << "\n";
  }
}

// Makes exactly the text that must stand between the two markers, blank lines included: one before
// each table and one after the last. Tables without messages, such as structural_health, are
// skipped.
std::string ReadmeTables() {
  std::ostringstream out;
  for (const PayloadTable& table : PayloadTable::All()) {
    if (table.messages().empty()) continue;
    out << "\n";
    WriteReadmeTable(table, out);
  }
  out << "\n";
  return out.str();
}

// Both markers end in a newline and are searched for as they stand, so changing either means
// changing the same line in README.md.
constexpr char kTablesStart[] =
    "<!-- Made from tools/payloads/payload_table.cc: payload_table_test checks them and prints "
    "them anew when they differ. -->\n";
constexpr char kTablesEnd[] = "<!-- End of the tables made from tools/payloads/. -->\n";

TEST(PayloadTableTest, ReadmeTablesAreMadeFromTheTables) {
  std::ifstream readme(std::string(KOVA_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme.good());
  std::stringstream contents;
  contents << readme.rdbuf();
  const std::string text = contents.str();
  const size_t start = text.find(kTablesStart);
  ASSERT_NE(start, std::string::npos) << "README.md lacks " << kTablesStart;
  const size_t from = start + strlen(kTablesStart);
  // Searches from the end of the start marker, so an end marker earlier in the text is not taken
  // and the length below cannot wrap around.
  const size_t end = text.find(kTablesEnd, from);
  ASSERT_NE(end, std::string::npos) << "README.md lacks " << kTablesEnd;
  // Compares character by character, so even a changed space fails. The message prints the whole
  // block with both markers, ready to replace the one in README.md.
  EXPECT_EQ(text.substr(from, end - from), ReadmeTables())
      << "README.md's tables, as the payload tables make them:\n"
      << kTablesStart << ReadmeTables() << kTablesEnd;
}

TEST(PayloadTableTest, VersionsAreWrittenAsRangesOrLists) {
  // The cases cover a single version, a run of two, which stays a list, a longer run, and two
  // lists with a gap. {2, 3, 5} spans 4 with 3 entries, so it is not written as a range.
  const struct {
    std::vector<int> versions;
    const char* text;
  } cases[] = {{{2}, "V2"},
               {{5, 6}, "V5, V6"},
               {{2, 3, 4, 5, 6}, "V2 to V6"},
               {{2, 4}, "V2, V4"},
               {{2, 3, 5}, "V2, V3, V5"}};
  for (const auto& c : cases) EXPECT_EQ(VersionsText(c.versions), c.text);
}

}  // namespace
}  // namespace payloads
}  // namespace kova
