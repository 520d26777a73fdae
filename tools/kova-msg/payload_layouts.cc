/*
 * Lists the payload layouts as text or as structured fields, and decodes one payload into named
 * fields. MakeLayouts flattens the payload tables into one list, which All builds once and keeps.
 * WriteText and Write go through that list with the same Selected filter. WritePayload bypasses it
 * and asks the payload table directly, since it needs the field types and the decoder.
 */
#include "tools/kova-msg/payload_layouts.h"

#include <android-base/no_destructor.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "tools/payloads/payload_table.h"

namespace kova {
namespace msg {

namespace {

using Field = PayloadLayouts::Field;
using Layout = PayloadLayouts::Layout;
using payloads::FieldType;
using payloads::FieldValue;
using payloads::PayloadMessage;
using payloads::PayloadTable;
using payloads::PlacedField;

// Makes one Layout per message, in table order. Names and units are kept as pointers, not copied,
// so the tables' strings must outlive the list.
std::vector<Layout> MakeLayouts() {
  std::vector<Layout> layouts;
  for (const PayloadTable& table : PayloadTable::All()) {
    for (const PayloadMessage& message : table.messages()) {
      Layout layout{table.nanoapp(), table.nanoappId(),           message.type,
                    message.name,    table.Size(message.version), {}};
      for (const PlacedField& placed : table.Layout(message.version)) {
        layout.fields.push_back({placed.offset, placed.width,
                                 payloads::FieldTypeName(placed.field->type), placed.field->name,
                                 placed.field->unit});
      }
      layouts.push_back(std::move(layout));
    }
  }
  return layouts;
}

// The type picks the member of `value` to read, so it must be the type that the field was decoded
// with.
void WriteValue(const char* name, FieldType type, const FieldValue& value, FieldWriter& writer) {
  switch (type) {
    case FieldType::kUint32:
    case FieldType::kUint64:
      writer.Value(name, FieldScalar::Unsigned(value.unsignedValue));
      return;
    case FieldType::kInt32:
    case FieldType::kInt64:
      writer.Value(name, FieldScalar::Signed(value.signedValue));
      return;
    case FieldType::kFloat:
      writer.Value(name, FieldScalar::Float(value.floats[0]));
      return;
    case FieldType::kFloat3:
      // The announced count must equal the length of `floats`, because the loop writes all of its
      // elements.
      writer.BeginList(name, 3);
      for (float component : value.floats) writer.Value("", FieldScalar::Float(component));
      writer.EndList();
      return;
  }
}

// An ID of 0 selects the layouts of every nanoapp.
bool Selected(const Layout& layout, uint64_t nanoappId) {
  return nanoappId == 0 || layout.nanoappId == nanoappId;
}

}  // namespace

const std::vector<Layout>& PayloadLayouts::All() {
  // Built on the first call, which C++ guards against concurrent callers, and not destroyed at
  // exit, so references to it stay valid.
  static const android::base::NoDestructor<std::vector<Layout>> layouts(MakeLayouts());
  return *layouts;
}

void PayloadLayouts::WriteText(uint64_t nanoappId, std::ostream& out) {
  bool first = true;
  for (const Layout& layout : All()) {
    if (!Selected(layout, nanoappId)) continue;
    char line[160];
    // The blank line goes before each layout but the first, so the output neither starts nor ends
    // with one. snprintf cuts a line that exceeds the buffer.
    snprintf(line, sizeof line, "%s%s (0x%016" PRIX64 ") type %" PRIu32 ": %s, %zu bytes\n",
             first ? "" : "\n", layout.nanoapp, layout.nanoappId, layout.messageType,
             layout.message, layout.size);
    out << line;
    out << "  offset  width  type      field                  unit\n";
    for (const Field& field : layout.fields) {
      snprintf(line, sizeof line, "  %6zu  %5zu  %-8s  %-21s  %s", field.offset, field.width,
               field.type, field.name, field.unit);
      std::string text = line;
      // A field without a unit would end in the padding of the name column; this cuts the line
      // after its last visible character.
      text.erase(text.find_last_not_of(' ') + 1);
      out << text << '\n';
    }
    first = false;
  }
  // With no messages the loop above printed nothing, so a nanoapp asked for by ID gets a line of
  // its own. For an ID of 0, or one without a table, nothing is added.
  const PayloadTable* alone = nanoappId != 0 ? PayloadTable::ById(nanoappId) : nullptr;
  if (alone != nullptr && alone->messages().empty()) {
    char line[160];
    snprintf(line, sizeof line, "%s (0x%016" PRIX64 "): sends no payloads\n", alone->nanoapp(),
             alone->nanoappId());
    out << line;
  }
}

void PayloadLayouts::Write(uint64_t nanoappId, FieldWriter& writer) {
  size_t count = 0;
  // BeginList takes the count up front, so this pass must use the same filter as the loop that
  // writes.
  for (const Layout& layout : All()) count += Selected(layout, nanoappId) ? 1 : 0;
  writer.BeginList("layouts", count);
  for (const Layout& layout : All()) {
    if (!Selected(layout, nanoappId)) continue;
    writer.BeginObject("");
    writer.Value("nanoapp", FieldScalar::Text(layout.nanoapp));
    writer.Value("nanoapp_id", FieldScalar::Id(layout.nanoappId));
    writer.Value("message_type", FieldScalar::Unsigned(layout.messageType));
    writer.Value("message", FieldScalar::Text(layout.message));
    writer.Value("size", FieldScalar::Unsigned(layout.size));
    writer.BeginList("fields", layout.fields.size());
    for (const Field& field : layout.fields) {
      writer.BeginObject("");
      writer.Value("offset", FieldScalar::Unsigned(field.offset));
      writer.Value("width", FieldScalar::Unsigned(field.width));
      writer.Value("type", FieldScalar::Text(field.type));
      writer.Value("field", FieldScalar::Text(field.name));
      writer.Value("unit", FieldScalar::Text(field.unit));
      writer.EndObject();
    }
    writer.EndList();
    writer.EndObject();
  }
  writer.EndList();
}

void PayloadLayouts::WritePayload(uint64_t nanoappId, uint32_t messageType,
                                  const std::vector<uint8_t>& payload, FieldWriter& writer) {
  // Neither lookup is tested for null and Decode gets no length, so the caller must have settled
  // all three. InspectEvent does so by passing a fixed nanoapp and type and checking the size
  // first.
  const PayloadTable& table = *PayloadTable::ById(nanoappId);
  const int version = table.ByType(messageType)->version;
  const payloads::PayloadValues values = table.Decode(version, payload.data());
  writer.BeginObject("payload");
  // The layout sets the order of the output; the decoded values are looked up by field name.
  for (const PlacedField& placed : table.Layout(version)) {
    WriteValue(placed.field->name, placed.field->type, values.at(placed.field->name), writer);
  }
  writer.EndObject();
}

}  // namespace msg
}  // namespace kova
