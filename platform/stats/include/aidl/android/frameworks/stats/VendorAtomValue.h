// VendorAtomValue: one value of a vendor atom, a tagged union with the tags
// (by index) intValue, longValue, floatValue, stringValue, boolValue,
// repeatedIntValue, repeatedLongValue, repeatedFloatValue,
// repeatedStringValue, repeatedBoolValue and byteArrayValue; the repeated
// ones and byteArrayValue are optional vectors. Stand-in for the NDK binding
// of android.frameworks.stats. A default value holds intValue 0. A plain value
// type (copy, ==, !=), safe to copy between threads.
//
// Access follows the NDK union style: getTag(), get<Tag>() (the tag must be
// the one held: a mismatch is a programming error and aborts the process with
// a message), set<Tag>(...) and make<Tag>(...), e.g.
//   VendorAtomValue::make<VendorAtomValue::repeatedIntValue>(std::vector<int32_t>{1, 2})
//
// Text form: "VendorAtomValue{" tag name ": " value "}", where
//   - integers (and the bytes of byteArrayValue) print in decimal;
//   - floats print as std::to_string(float) prints them, as the device's
//     generated code does: "%f" of the value, six decimals in the C locale,
//     never an exponent: 1.5f as "1.500000", -0.0f as "-0.000000", 1e-7f as
//     "0.000000", 1e30f as "1000000015047466219876688855040.000000", NaN as
//     "nan", infinities as "inf" and "-inf";
//   - bools print as "true" or "false";
//   - strings print as they are, without quotes or escaping;
//   - a vector prints as "[" items joined by ", " "]", an absent optional as
//     "(null)".
// e.g. "VendorAtomValue{repeatedFloatValue: [0.500000, -2.000000]}".
#pragma once

#include <aidl/android/frameworks/stats/internal/TaggedUnion.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class VendorAtomValue;

namespace internal {
using VendorAtomValueBase =
    TaggedUnion<VendorAtomValue,
                int32_t,                                                 // intValue
                int64_t,                                                 // longValue
                float,                                                   // floatValue
                std::string,                                             // stringValue
                bool,                                                    // boolValue
                std::optional<std::vector<int32_t>>,                     // repeatedIntValue
                std::optional<std::vector<int64_t>>,                     // repeatedLongValue
                std::optional<std::vector<float>>,                       // repeatedFloatValue
                std::optional<std::vector<std::optional<std::string>>>,  // repeatedStringValue
                std::optional<std::vector<bool>>,                        // repeatedBoolValue
                std::optional<std::vector<uint8_t>>>;                    // byteArrayValue
}  // namespace internal

class VendorAtomValue : public internal::VendorAtomValueBase {
  using Base = internal::VendorAtomValueBase;

 public:
  enum class Tag : int32_t {
    intValue = 0,
    longValue,
    floatValue,
    stringValue,
    boolValue,
    repeatedIntValue,
    repeatedLongValue,
    repeatedFloatValue,
    repeatedStringValue,
    repeatedBoolValue,
    byteArrayValue,
  };
  static constexpr Tag intValue = Tag::intValue;
  static constexpr Tag longValue = Tag::longValue;
  static constexpr Tag floatValue = Tag::floatValue;
  static constexpr Tag stringValue = Tag::stringValue;
  static constexpr Tag boolValue = Tag::boolValue;
  static constexpr Tag repeatedIntValue = Tag::repeatedIntValue;
  static constexpr Tag repeatedLongValue = Tag::repeatedLongValue;
  static constexpr Tag repeatedFloatValue = Tag::repeatedFloatValue;
  static constexpr Tag repeatedStringValue = Tag::repeatedStringValue;
  static constexpr Tag repeatedBoolValue = Tag::repeatedBoolValue;
  static constexpr Tag byteArrayValue = Tag::byteArrayValue;

  VendorAtomValue() = default;
  using Base::Base;

  std::string toString() const;

 private:
  friend Base;
  [[noreturn]] void BadAccess(Tag wanted) const;
};

// The tag's name, e.g. "repeatedIntValue".
std::string toString(VendorAtomValue::Tag tag);

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
