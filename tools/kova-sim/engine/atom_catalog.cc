/*
 * Looks up atoms in a small constant table and turns them into text. Find() is the base of the
 * lookups by ID: Name(), FieldName() and FieldIndex() go through it and have a fallback for an
 * atom or value that the table does not hold. Text() joins these names with ValueText() into one
 * line, and FieldIndex() goes the other way, from a value's name to its position.
 */
#include "tools/kova-sim/engine/atom_catalog.h"

#include <android-base/no_destructor.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kova {
namespace engine {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

const std::vector<AtomCatalog::Entry>& AtomCatalog::Entries() {
  // The table is built on first use and never destroyed, so the references and Entry pointers
  // handed out stay valid until the process ends.
  static const android::base::NoDestructor<std::vector<Entry>> entries(std::vector<Entry>{
      {100031,
       "drop",
       {"confidence", "accel_peak_mg", "free_fall_ms", "pitch", "roll", "v6", "v7", "v8",
        "soft_drop", "hinge", "impact_ms", "jerk_peak", "accel_variance", "jerk_variance",
        "accel_autocorrelation", "jerk_autocorrelation", "algorithm"}},
      {100046, "baro_enabled", {"enabled"}},
      {100047,
       "baro_peak",
       {"magnitude_hpa", "magnitude_bucket", "duration_ms", "duration_bucket"}},
      {100248, "motion", {"state", "detail", "wakeups"}},
  });
  return *entries;
}

const AtomCatalog::Entry* AtomCatalog::Find(int32_t id) {
  for (const Entry& entry : Entries()) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const AtomCatalog::Entry* AtomCatalog::FindByName(const std::string& name) {
  for (const Entry& entry : Entries()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::string AtomCatalog::Name(int32_t id) {
  const Entry* entry = Find(id);
  return entry == nullptr ? "" : entry->name;
}

std::string AtomCatalog::FieldName(int32_t id, size_t index) {
  const Entry* entry = Find(id);
  // An index past the named fields falls through to the numbered form: index 3 of "motion", which
  // has three names, gives "v4".
  if (entry != nullptr && index < entry->fields.size()) return entry->fields[index];
  return "v" + std::to_string(index + 1);
}

std::optional<size_t> AtomCatalog::FieldIndex(int32_t id, const std::string& name) {
  if (const Entry* entry = Find(id)) {
    for (size_t i = 0; i < entry->fields.size(); ++i) {
      // The catalogue's names are tried first; the vN form is for what they do not cover.
      if (name == entry->fields[i]) return i;
    }
  }
  // A leading zero is refused, so each position has one numbered spelling: "v1" is index 0, while
  // "v01" and "v0" are none.
  if (name.size() < 2 || name[0] != 'v' || name[1] == '0') return std::nullopt;
  size_t number = 0;
  const char* begin = name.data() + 1;
  const char* end = name.data() + name.size();
  const auto [ptr, ec] = std::from_chars(begin, end, number);
  // The digits must reach the end of the name ("v3x" is none), and a number too large for size_t
  // is reported in `ec`. The highest accepted name is "v1000", index 999.
  if (ec != std::errc() || ptr != end || number == 0 || number > 1000) return std::nullopt;
  return number - 1;
}

namespace {

std::string FloatText(float value) {
  // NaN and the infinities are settled first, so a NaN with its sign bit set also reads "nan".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same float.
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  if (ec != std::errc()) return "?";
  return std::string(buffer, ptr);
}

}  // namespace

std::string AtomCatalog::ValueText(const VendorAtomValue& value) {
  switch (value.getTag()) {
    case VendorAtomValue::intValue:
      return std::to_string(value.get<VendorAtomValue::intValue>());
    case VendorAtomValue::longValue:
      return std::to_string(value.get<VendorAtomValue::longValue>());
    case VendorAtomValue::floatValue:
      return FloatText(value.get<VendorAtomValue::floatValue>());
    case VendorAtomValue::boolValue:
      return value.get<VendorAtomValue::boolValue>() ? "true" : "false";
    case VendorAtomValue::stringValue:
      return value.get<VendorAtomValue::stringValue>();
    default:
      return value.toString();
  }
}

std::string AtomCatalog::Text(const VendorAtom& atom) {
  std::string text = "atom " + std::to_string(atom.atomId);
  const std::string name = Name(atom.atomId);
  if (!name.empty()) text += " " + name;
  text += ":";
  // The loop follows the atom's values, not the catalogue's fields: extra values get numbered
  // names, and missing ones leave no trace.
  for (size_t i = 0; i < atom.values.size(); ++i) {
    text += " " + FieldName(atom.atomId, i) + "=" + ValueText(atom.values[i]);
  }
  return text;
}

}  // namespace engine
}  // namespace kova
