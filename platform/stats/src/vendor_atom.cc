/*
 * Renders an atom field by field, in declaration order, using the shared text form.
 */
#include <aidl/android/frameworks/stats/VendorAtom.h>

#include "text_form.h"

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

std::string VendorAtom::toString() const {
  using text_form::AppendField;
  std::string text;
  // An estimate that saves regrowth, not a limit: two values reserve 64 + 32 * 2 = 128 characters,
  // and longer text still fits.
  text.reserve(64 + 32 * values.size());
  text.append("VendorAtom{");
  AppendField(&text, "reverseDomainName", reverseDomainName);
  text.append(", ");
  AppendField(&text, "atomId", atomId);
  text.append(", ");
  AppendField(&text, "values", values);
  text.append(", ");
  AppendField(&text, "valuesAnnotations", valuesAnnotations);
  text.append(", ");
  AppendField(&text, "atomAnnotations", atomAnnotations);
  text.push_back('}');
  return text;
}

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
