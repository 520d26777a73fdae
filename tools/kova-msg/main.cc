// kova-msg: the message inspector for captured CHRE host traffic and
// nanoapp payloads. Everything but the streams lives in KovaMsg.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/kova-msg/kova_msg.h"

namespace {

// Flushes standard output and closes its descriptor (where some file
// systems report a failed write): 0, the errno value of a failure, or -1 for
// an earlier failure whose errno is gone. The FILE stays open, empty, for
// the flush of the streams at exit.
int CloseStdout() {
  const bool failedBefore = ferror(stdout) != 0;
  errno = 0;
  if (fflush(stdout) != 0) return errno != 0 ? errno : -1;
  if (failedBefore) return -1;
  errno = 0;
  if (close(STDOUT_FILENO) != 0) return errno != 0 ? errno : -1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return kova::msg::KovaMsg::Run(arguments, std::cin, std::cout, std::cerr, CloseStdout,
                                 [] { return isatty(STDIN_FILENO) == 1; });
}
