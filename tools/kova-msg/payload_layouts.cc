#include "tools/kova-msg/payload_layouts.h"

#include <android-base/no_destructor.h>

#include <cinttypes>
#include <cstdio>

#include "clients/drop_detect_client.h"
#include "clients/drop_event.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"

namespace kova {
namespace msg {

namespace {

using Field = PayloadLayouts::Field;
using Layout = PayloadLayouts::Layout;

// The drop event fields of V3 and later, from offset 0 up to `last`.
std::vector<Field> DropFields(size_t last) {
  const std::vector<Field> all = {
      {0, 8, "uint64", "free_fall_ns", "ns"},
      {8, 8, "uint64", "impact_ns", "ns"},
      {16, 12, "float[3]", "accel", "m/s^2"},
      {28, 4, "float", "hinge", "degrees"},
      {32, 4, "int32", "soft_drop", ""},
      {36, 4, "float", "accel_variance", ""},
      {40, 4, "float", "accel_autocorrelation", ""},
      {44, 4, "int32", "jerk_peak", "milli-g-millis"},
      {48, 4, "float", "jerk_variance", ""},
      {52, 4, "float", "jerk_autocorrelation", ""},
      {56, 4, "int32", "algorithm", ""},
  };
  std::vector<Field> fields;
  for (const Field& field : all) {
    if (field.offset <= last) fields.push_back(field);
  }
  return fields;
}

std::vector<Layout> MakeLayouts() {
  const uint64_t drop = DropDetectClient::kNanoappId;
  return {
      {"drop_detect",
       drop,
       6,
       "drop event V2",
       DropEventPayloadV2::kSize,
       {{0, 8, "uint64", "free_fall_ns", "ns"}, {8, 12, "float[3]", "accel", "m/s^2"}}},
      {"drop_detect", drop, 7, "drop event V3", DropEventPayloadV3::kSize, DropFields(16)},
      {"drop_detect", drop, 8, "drop event V4", DropEventPayloadV4::kSize, DropFields(28)},
      {"drop_detect", drop, 9, "drop event V5", DropEventPayloadV5::kSize, DropFields(52)},
      {"drop_detect", drop, 10, "drop event V6", DropEventPayloadV6::kSize, DropFields(56)},
      {"ip_health",
       IpHealthClient::kNanoappId,
       3,
       "barometric peak",
       IpHealthClient::BaroPeak::kSize,
       {{0, 4, "float", "magnitude_hpa", "hPa"}, {4, 4, "float", "duration_ms", "ms"}}},
      {"ar_bridge",
       MotionStateDetectClient::kNanoappId,
       4,
       "motion-state event",
       MotionStateDetectClient::MotionStateEventPayload::kSize,
       {{0, 4, "int32", "state", ""},
        {4, 8, "int64", "detail", ""},
        {12, 4, "uint32", "wakeups", ""}}},
  };
}

bool Selected(const Layout& layout, uint64_t nanoappId) {
  return nanoappId == 0 || layout.nanoappId == nanoappId;
}

}  // namespace

const std::vector<Layout>& PayloadLayouts::All() {
  static const android::base::NoDestructor<std::vector<Layout>> layouts(MakeLayouts());
  return *layouts;
}

void PayloadLayouts::WriteText(uint64_t nanoappId, std::ostream& out) {
  bool first = true;
  for (const Layout& layout : All()) {
    if (!Selected(layout, nanoappId)) continue;
    char line[160];
    snprintf(line, sizeof line, "%s%s (0x%016" PRIX64 ") type %" PRIu32 ": %s, %zu bytes\n",
             first ? "" : "\n", layout.nanoapp, layout.nanoappId, layout.messageType,
             layout.message, layout.size);
    out << line;
    out << "  offset  width  type      field                  unit\n";
    for (const Field& field : layout.fields) {
      snprintf(line, sizeof line, "  %6zu  %5zu  %-8s  %-21s  %s", field.offset, field.width,
               field.type, field.name, field.unit);
      std::string text = line;
      text.erase(text.find_last_not_of(' ') + 1);
      out << text << '\n';
    }
    first = false;
  }
}

void PayloadLayouts::Write(uint64_t nanoappId, FieldWriter& writer) {
  size_t count = 0;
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

}  // namespace msg
}  // namespace kova
