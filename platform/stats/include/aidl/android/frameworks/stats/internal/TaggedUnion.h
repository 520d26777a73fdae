// TaggedUnion: the body that the stats unions (AnnotationValue,
// VendorAtomValue) share, in the NDK union style: getTag(), get<Tag>(),
// set<Tag>(...), make<Tag>(...), == and !=. Internal to the stats stand-ins;
// include the unions' own headers.
//
// `Union` derives from TaggedUnion<Union, Types...>, with `Types` in the
// order of its tags (tag N holds Types[N]); it declares its enum class `Tag`,
// befriends this base and defines
//   [[noreturn]] void BadAccess(Tag wanted) const;
// which get<Tag>() calls when the tag is not the one held. A plain value
// type, safe to copy between threads.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {
namespace internal {

template <class Union, class... Types>
class TaggedUnion {
 public:
  TaggedUnion() = default;
  template <size_t kIndex, class... Args>
  explicit TaggedUnion(std::in_place_index_t<kIndex> index, Args&&... args)
      : value_(index, std::forward<Args>(args)...) {}

  template <auto kTag, class... Args>
  static Union make(Args&&... args) {
    return Union(std::in_place_index<Index(kTag)>, std::forward<Args>(args)...);
  }

  auto getTag() const { return static_cast<typename Union::Tag>(value_.index()); }

  template <auto kTag>
  const auto& get() const {
    if (getTag() != kTag) static_cast<const Union*>(this)->BadAccess(kTag);
    return std::get<Index(kTag)>(value_);
  }
  template <auto kTag>
  auto& get() {
    if (getTag() != kTag) static_cast<const Union*>(this)->BadAccess(kTag);
    return std::get<Index(kTag)>(value_);
  }
  template <auto kTag, class... Args>
  void set(Args&&... args) {
    value_.template emplace<Index(kTag)>(std::forward<Args>(args)...);
  }

  friend bool operator==(const Union& a, const Union& b) { return a.value_ == b.value_; }
  friend bool operator!=(const Union& a, const Union& b) { return a.value_ != b.value_; }

 private:
  template <class Tag>
  static constexpr size_t Index(Tag tag) {
    static_assert(std::is_same_v<Tag, typename Union::Tag>, "a tag of this union");
    return static_cast<size_t>(tag);
  }

  std::variant<Types...> value_;
};

}  // namespace internal
}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
