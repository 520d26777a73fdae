#include <aidl/android/frameworks/stats/Annotation.h>

#include "text_form.h"

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

std::string Annotation::toString() const {
  std::string text;
  text_form::AppendText(&text, *this);
  return text;
}

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
