// AnnotationSet: the annotations of one value of an atom, `valueIndex` being
// the 0-based position of that value in VendorAtom::values; stand-in for the
// NDK binding of android.frameworks.stats. A plain value type (copy, ==, !=),
// safe to copy between threads.
//
// Text form: "AnnotationSet{valueIndex: " index ", annotations: [" the
// annotations joined by ", " "]}".
#pragma once

#include <aidl/android/frameworks/stats/Annotation.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class AnnotationSet {
 public:
  int32_t valueIndex = 0;
  std::vector<Annotation> annotations;

  bool operator==(const AnnotationSet& other) const {
    return valueIndex == other.valueIndex && annotations == other.annotations;
  }
  bool operator!=(const AnnotationSet& other) const { return !(*this == other); }

  std::string toString() const;
};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
