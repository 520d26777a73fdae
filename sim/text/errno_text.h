// ErrnoText: the system's text for an errno value ("No such file or
// directory"), as the tools print it and the library's log lines spell it
// (every such text is shorter than the library's buffer). Header only, so
// that every program may use it whatever it links. A plain function; any
// thread.
#pragma once

#include <cstring>
#include <string>

namespace kova {
namespace text {

inline std::string ErrnoText(int error) {
  char buffer[128];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace text
}  // namespace kova
