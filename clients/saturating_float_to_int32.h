// Float-to-integer conversion for metric values: truncation toward zero that
// saturates at the limits of the signed 32-bit range and turns NaN into 0, so
// that no input value is undefined behaviour. A pure function; safe from any
// thread.
#pragma once

#include <cstdint>

int32_t SaturatingFloatToInt32(float value);
