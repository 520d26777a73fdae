// Models the generated toString() of the stats AIDL types, floats as std::to_string(float) prints
// them; simpler only in being written for these types' fields, not for every AIDL type.
//
// The text form shared by the stats types' toString(): each AppendText adds
// one field value to `out`, in the formats documented in VendorAtomValue.h.
// Pure functions, safe from any thread.
#pragma once

#include <aidl/android/frameworks/stats/Annotation.h>
#include <aidl/android/frameworks/stats/AnnotationSet.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {
namespace text_form {

void AppendText(std::string* out, int32_t value);
void AppendText(std::string* out, int64_t value);
void AppendText(std::string* out, uint8_t value);
void AppendText(std::string* out, float value);
void AppendText(std::string* out, bool value);
void AppendText(std::string* out, const std::string& value);
void AppendText(std::string* out, AnnotationId value);
void AppendText(std::string* out, const AnnotationValue& value);
void AppendText(std::string* out, const Annotation& value);
void AppendText(std::string* out, const AnnotationSet& value);
void AppendText(std::string* out, const VendorAtomValue& value);

template <class T>
void AppendText(std::string* out, const std::optional<T>& value);

// Tag names, e.g. "intValue".
const char* TagName(AnnotationValue::Tag tag);
const char* TagName(VendorAtomValue::Tag tag);

template <class T>
void AppendText(std::string* out, const std::vector<T>& items) {
  out->push_back('[');
  bool first = true;
  for (const auto& item : items) {  // vector<bool> yields bools, not proxies
    if (!first) out->append(", ");
    first = false;
    AppendText(out, item);
  }
  out->push_back(']');
}

template <class T>
void AppendText(std::string* out, const std::optional<T>& value) {
  if (value.has_value()) {
    AppendText(out, *value);
  } else {
    out->append("(null)");
  }
}

// Appends "name: " and the value.
template <class T>
void AppendField(std::string* out, const char* name, const T& value) {
  out->append(name);
  out->append(": ");
  AppendText(out, value);
}

}  // namespace text_form
}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
