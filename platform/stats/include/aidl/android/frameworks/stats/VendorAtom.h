// VendorAtom: one metric for the stats service, stand-in for the NDK binding
// of android.frameworks.stats. Fields in order: reverseDomainName, atomId,
// values, valuesAnnotations (optional list of optional AnnotationSet) and
// atomAnnotations (optional list of optional Annotation). A plain value type
// (copy, ==, !=), safe to copy between threads.
//
// Text form (the one the reporter logs):
//   "VendorAtom{reverseDomainName: " name ", atomId: " id ", values: " list
//   ", valuesAnnotations: " list-or-null ", atomAnnotations: " list-or-null "}"
// with lists as "[" items joined by ", " "]" and an absent optional (list or
// item) as "(null)"; the value formats are those of VendorAtomValue.h. e.g.
//   "VendorAtom{reverseDomainName: , atomId: 100248, values:
//   [VendorAtomValue{intValue: 3}, VendorAtomValue{longValue: 5}],
//   valuesAnnotations: (null), atomAnnotations: (null)}" (on one line).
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

class VendorAtom {
 public:
  std::string reverseDomainName;
  int32_t atomId = 0;
  std::vector<VendorAtomValue> values;
  std::optional<std::vector<std::optional<AnnotationSet>>> valuesAnnotations;
  std::optional<std::vector<std::optional<Annotation>>> atomAnnotations;

  bool operator==(const VendorAtom& other) const {
    return reverseDomainName == other.reverseDomainName && atomId == other.atomId &&
           values == other.values && valuesAnnotations == other.valuesAnnotations &&
           atomAnnotations == other.atomAnnotations;
  }
  bool operator!=(const VendorAtom& other) const { return !(*this == other); }

  std::string toString() const;
};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
