// ErrnoText: the text that the library's log lines give for an errno value
// (android::chre::describeErrno, which the CHRE log macros use), so a test
// can spell out the exact line it expects. The tools' own (sim/text/), which
// spells every errno as the library does. A plain function; any thread.
#pragma once

#include "sim/text/errno_text.h"

namespace kova {
namespace test {

using text::ErrnoText;

}  // namespace test
}  // namespace kova
