#include <aidl/android/frameworks/stats/AnnotationId.h>

#include "text_form.h"

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

std::string toString(AnnotationId id) {
  std::string text;
  text_form::AppendText(&text, id);
  return text;
}

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
