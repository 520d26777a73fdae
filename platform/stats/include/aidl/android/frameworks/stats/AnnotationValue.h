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

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class AnnotationValue {
 public:
  enum class Tag : int32_t {
    intValue = 0,
    boolValue = 1,
  };
  static constexpr Tag intValue = Tag::intValue;
  static constexpr Tag boolValue = Tag::boolValue;

  AnnotationValue() = default;
  template <size_t kIndex, class... Args>
  explicit AnnotationValue(std::in_place_index_t<kIndex> index, Args&&... args)
      : value_(index, std::forward<Args>(args)...) {}

  template <Tag kTag, class... Args>
  static AnnotationValue make(Args&&... args) {
    return AnnotationValue(std::in_place_index<Index(kTag)>, std::forward<Args>(args)...);
  }

  Tag getTag() const { return static_cast<Tag>(value_.index()); }

  template <Tag kTag>
  const auto& get() const {
    if (getTag() != kTag) BadAccess(kTag);
    return std::get<Index(kTag)>(value_);
  }
  template <Tag kTag>
  auto& get() {
    if (getTag() != kTag) BadAccess(kTag);
    return std::get<Index(kTag)>(value_);
  }
  template <Tag kTag, class... Args>
  void set(Args&&... args) {
    value_.template emplace<Index(kTag)>(std::forward<Args>(args)...);
  }

  bool operator==(const AnnotationValue& other) const { return value_ == other.value_; }
  bool operator!=(const AnnotationValue& other) const { return value_ != other.value_; }

  std::string toString() const;

 private:
  static constexpr size_t Index(Tag tag) { return static_cast<size_t>(tag); }
  [[noreturn]] void BadAccess(Tag wanted) const;

  std::variant<int32_t, bool> value_;
};

// The tag's name, e.g. "boolValue".
std::string toString(AnnotationValue::Tag tag);

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
