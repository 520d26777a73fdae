/*
 * Renders an annotation value through the shared text form, and ends the process when get is asked
 * for a tag the union does not hold.
 */
#include <aidl/android/frameworks/stats/AnnotationValue.h>

#include "bad_access.h"
#include "text_form.h"

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

std::string AnnotationValue::toString() const {
  std::string text;
  text_form::AppendText(&text, *this);
  return text;
}

// Both tags go into the message by name, the wanted one first.
void AnnotationValue::BadAccess(Tag wanted) const {
  text_form::AbortBadAccess("AnnotationValue", text_form::TagName(wanted),
                            text_form::TagName(getTag()));
}

std::string toString(AnnotationValue::Tag tag) { return text_form::TagName(tag); }

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
