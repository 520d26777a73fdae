// ErrnoText: the text that the library's log lines give for an errno value
// (android::chre::describeErrno, which the CHRE log macros use), so a test
// can spell out the exact line it expects. A plain function; any thread.
#pragma once

#include <string>

#include "chre/host_log.h"

namespace kova {
namespace testing {

inline std::string ErrnoText(int error) {
  char text[64];
  return android::chre::describeErrno(error, text, sizeof(text));
}

}  // namespace testing
}  // namespace kova
