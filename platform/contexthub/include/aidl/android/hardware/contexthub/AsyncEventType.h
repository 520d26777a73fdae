// Stand-in for the context hub HAL's AsyncEventType (NDK binding shape).
// Only RESTARTED is named; a hub may send any other value.
#pragma once

#include <cstdint>

namespace aidl::android::hardware::contexthub {

enum class AsyncEventType : int32_t {
  RESTARTED = 1,
};

}  // namespace aidl::android::hardware::contexthub
