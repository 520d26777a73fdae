// PrintText: how a tool prints its --help or --version text. Header only, so
// that every program may use it whatever it links. Call it from the main
// thread only: it closes standard output.
#pragma once

#include <cerrno>
#include <cstdio>

#include "sim/text/errno_text.h"

namespace kova {
namespace text {

// Prints `text` and closes standard output; 0, or `failed_status` after
// saying on standard error ("PROGRAM: cannot write the output: WHY") that the
// text could not be written.
inline int PrintText(const char* program, const char* text, int failed_status) {
  errno = 0;
  const bool written = fputs(text, stdout) >= 0 && fflush(stdout) == 0;
  const int error = errno != 0 ? errno : EIO;
  if (fclose(stdout) != 0 || !written) {
    fprintf(stderr, "%s: cannot write the output: %s\n", program, ErrnoText(error).c_str());
    return failed_status;
  }
  return 0;
}

}  // namespace text
}  // namespace kova
