#include "text_form.h"

#include <android/log.h>

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "bad_access.h"

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {
namespace text_form {
namespace {

template <class Integer>
void AppendNumber(std::string* out, Integer value) {
  char buffer[24];  // room for any int64
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  if (result.ec == std::errc()) out->append(buffer, result.ptr);
}

// std::to_string(float)'s text: "%f" of the value as a double, six decimals,
// in the C locale ("1.500000", "-0.000000", "inf", "nan"). to_chars with a
// precision is printf's conversion in the C locale, without printf's locale
// or allocation; the largest float is 39 digits, so 47 characters with sign.
void AppendFloat(std::string* out, float value) {
  if (std::isnan(value)) {
    // printf's text for every NaN; libc++'s to_chars would add a payload
    // ("-nan(ind)").
    out->append(std::signbit(value) ? "-nan" : "nan");
    return;
  }
  char buffer[64];
  const std::to_chars_result result = std::to_chars(
      buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::fixed, 6);
  if (result.ec == std::errc()) out->append(buffer, result.ptr);
}

// "Union{" tag name ": " value "}" for whichever of the tags 0..N-1 is held.
template <class Union, size_t... kIndex>
void AppendUnion(std::string* out, const char* type, const Union& value,
                 std::index_sequence<kIndex...>) {
  using Tag = typename Union::Tag;
  out->append(type);
  // The fold tests each index in turn and only the held tag's branch appends. For an
  // AnnotationValue holding true, index 0 is skipped and index 1 adds "boolValue: true". The tag
  // test also keeps get from aborting.
  out->push_back('{');
  ((value.getTag() == static_cast<Tag>(kIndex)
        ? AppendField(out, TagName(static_cast<Tag>(kIndex)),
                      value.template get<static_cast<Tag>(kIndex)>())
        : void()),
   ...);
  out->push_back('}');
}

// Indexed by tag number, so the names must stay in the order of the Tag enum.
constexpr const char* kAnnotationValueTags[] = {"intValue", "boolValue"};
constexpr const char* kVendorAtomValueTags[] = {
    "intValue",          "longValue",          "floatValue",
    "stringValue",       "boolValue",          "repeatedIntValue",
    "repeatedLongValue", "repeatedFloatValue", "repeatedStringValue",
    "repeatedBoolValue", "byteArrayValue",
};
constexpr size_t kAnnotationValueTagCount = std::size(kAnnotationValueTags);
constexpr size_t kVendorAtomValueTagCount = std::size(kVendorAtomValueTags);
// These catch a tag added at the end without a name, or the reverse; they compare counts, not the
// order of the names.
static_assert(static_cast<size_t>(VendorAtomValue::byteArrayValue) + 1 == kVendorAtomValueTagCount);
static_assert(static_cast<size_t>(AnnotationValue::boolValue) + 1 == kAnnotationValueTagCount);

}  // namespace

const char* TagName(AnnotationValue::Tag tag) {
  // A negative tag turns into a huge size_t, so the one comparison below covers both ends of the
  // range.
  const size_t index = static_cast<size_t>(tag);
  return index < kAnnotationValueTagCount ? kAnnotationValueTags[index] : "?";
}

const char* TagName(VendorAtomValue::Tag tag) {
  const size_t index = static_cast<size_t>(tag);
  return index < kVendorAtomValueTagCount ? kVendorAtomValueTags[index] : "?";
}

void AppendText(std::string* out, int32_t value) { AppendNumber(out, value); }
void AppendText(std::string* out, int64_t value) { AppendNumber(out, value); }
void AppendText(std::string* out, uint8_t value) {
  AppendNumber(out, static_cast<unsigned>(value));
}
void AppendText(std::string* out, float value) { AppendFloat(out, value); }
void AppendText(std::string* out, bool value) { out->append(value ? "true" : "false"); }
void AppendText(std::string* out, const std::string& value) { out->append(value); }

void AppendText(std::string* out, AnnotationId value) {
  switch (value) {
    case AnnotationId::IS_UID:
      out->append("IS_UID");
      return;
    case AnnotationId::EXCLUSIVE_STATE:
      out->append("EXCLUSIVE_STATE");
      return;
    case AnnotationId::STATE_NESTED:
      out->append("STATE_NESTED");
      return;
  }
  // Reached only by identifiers without a case above: 2 prints as "2".
  AppendNumber(out, static_cast<int32_t>(value));
}

void AppendText(std::string* out, const AnnotationValue& value) {
  AppendUnion(out, "AnnotationValue", value, std::make_index_sequence<kAnnotationValueTagCount>());
}

void AppendText(std::string* out, const VendorAtomValue& value) {
  AppendUnion(out, "VendorAtomValue", value, std::make_index_sequence<kVendorAtomValueTagCount>());
}

void AppendText(std::string* out, const Annotation& value) {
  out->append("Annotation{");
  AppendField(out, "annotationId", value.annotationId);
  out->append(", ");
  AppendField(out, "value", value.value);
  out->push_back('}');
}

void AppendText(std::string* out, const AnnotationSet& value) {
  out->append("AnnotationSet{");
  AppendField(out, "valueIndex", value.valueIndex);
  out->append(", ");
  AppendField(out, "annotations", value.annotations);
  out->push_back('}');
}

void AbortBadAccess(const char* type, const char* wanted, const char* held) {
  // The null condition is only text for the log; the call aborts unconditionally, which the
  // noreturn declaration relies on.
  __android_log_assert(nullptr, "stats", "%s: get<%s>() on a value holding %s", type, wanted, held);
}

}  // namespace text_form
}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
