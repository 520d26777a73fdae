// AtomCatalog: what the simulated device knows about the atoms that the
// library reports: a short name for each atom ID and for each of its values,
// and the readable text form of an atom (kova-sim writes its JSON form).
// Atoms it does not know are shown with their values numbered v1, v2...
//
// Plain functions over constant tables; safe to call from any thread.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace engine {

class AtomCatalog {
 public:
  AtomCatalog() = delete;

  struct Entry {
    int32_t id;
    const char* name;
    std::vector<const char*> fields;  // one per value, in value order
  };

  static const std::vector<Entry>& Entries();
  static const Entry* Find(int32_t id);
  static const Entry* FindByName(const std::string& name);
  // "drop" for 100031, "" for an unknown ID.
  static std::string Name(int32_t id);
  // The name of value `index` (0-based): the catalogue's, or "v<index+1>".
  static std::string FieldName(int32_t id, size_t index);
  // The 0-based index of a value name ("confidence" or "v1"); none if the
  // name is neither the catalogue's nor of the form vN (N from 1).
  static std::optional<size_t> FieldIndex(int32_t id, const std::string& name);

  // A value as text: integers in decimal, floats in their shortest exact form
  // ("1.5", "-0", "nan"), bools as true/false, others as the platform prints.
  static std::string ValueText(const ::aidl::android::frameworks::stats::VendorAtomValue& value);

  // "atom 100031 drop: confidence=50 accel_peak_mg=7653 ..."
  static std::string Text(const ::aidl::android::frameworks::stats::VendorAtom& atom);
};

}  // namespace engine
}  // namespace kova
