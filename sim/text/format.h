// Format: printf into a std::string, for the lines that tests and fuzz
// targets expect. The text is as long as printf makes it, never cut. Header
// only, so that every program may use it whatever it links (fuzz targets may
// not include tests/). A plain function; any thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kova {
namespace text {

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace text
}  // namespace kova
