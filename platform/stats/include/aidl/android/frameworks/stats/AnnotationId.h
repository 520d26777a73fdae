// AnnotationId: the stats platform's annotation identifiers (an int32 enum),
// stand-in for the NDK binding of android.frameworks.stats. Only the
// identifiers this library uses are listed; any other int32 value may still be
// held. A plain value type, safe to copy between threads.
//
// Text form: the identifier's name ("IS_UID"), or its decimal value when it
// has no name here.
#pragma once

#include <cstdint>
#include <string>

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {

enum class AnnotationId : int32_t {
  IS_UID = 1,
  EXCLUSIVE_STATE = 4,
  STATE_NESTED = 8,
};

std::string toString(AnnotationId id);

}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
