#include "clients/saturating_float_to_int32.h"

#include <cmath>
#include <limits>

int32_t SaturatingFloatToInt32(float value) {
  if (std::isnan(value)) return 0;
  // 2^31 is exactly representable; every float below it and above -2^31
  // truncates to a value in range.
  constexpr float kTwoTo31 = 2147483648.0f;
  if (value >= kTwoTo31) return std::numeric_limits<int32_t>::max();
  if (value <= -kTwoTo31) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
