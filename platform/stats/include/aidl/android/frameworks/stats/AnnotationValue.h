// AnnotationValue: the value of one annotation, a tagged union of tag 0
// `intValue` (int32) and tag 1 `boolValue` (bool); stand-in for the NDK
// binding of android.frameworks.stats. A default value holds intValue 0.
// A plain value type (copy, ==, !=), safe to copy between threads.
//
// Access follows the NDK union style: getTag(), get<Tag>() (the tag must be
// the one held: a mismatch is a programming error and aborts the process with
// a message), set<Tag>(...) and make<Tag>(...).
//
// Text form: "AnnotationValue{" tag name ": " value "}", the value in decimal
// or as "true"/"false", e.g. "AnnotationValue{boolValue: true}".
#pragma once

#include <aidl/android/frameworks/stats/internal/TaggedUnion.h>

#include <cstdint>
#include <string>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class AnnotationValue : public internal::TaggedUnion<AnnotationValue, int32_t, bool> {
  using Base = internal::TaggedUnion<AnnotationValue, int32_t, bool>;

 public:
  enum class Tag : int32_t {
    intValue = 0,
    boolValue = 1,
  };
  static constexpr Tag intValue = Tag::intValue;
  static constexpr Tag boolValue = Tag::boolValue;

  AnnotationValue() = default;
  using Base::Base;

  std::string toString() const;

 private:
  friend Base;
  [[noreturn]] void BadAccess(Tag wanted) const;
};

// The tag's name, e.g. "boolValue".
std::string toString(AnnotationValue::Tag tag);

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
