// Annotation: one annotation of an atom or of one of its values, an
// `annotationId` with its `value`; stand-in for the NDK binding of
// android.frameworks.stats. A plain value type (copy, ==, !=), safe to copy
// between threads.
//
// Text form: "Annotation{annotationId: " id ", value: " value "}", e.g.
// "Annotation{annotationId: IS_UID, value: AnnotationValue{boolValue: true}}".
#pragma once

#include <aidl/android/frameworks/stats/AnnotationId.h>
#include <aidl/android/frameworks/stats/AnnotationValue.h>

#include <string>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

class Annotation {
 public:
  AnnotationId annotationId = AnnotationId(0);
  AnnotationValue value;

  bool operator==(const Annotation& other) const {
    return annotationId == other.annotationId && value == other.value;
  }
  bool operator!=(const Annotation& other) const { return !(*this == other); }

  std::string toString() const;
};

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
