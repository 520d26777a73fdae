// LogSink: where the library's log goes inside the simulated device. It
// installs the process's one liblog logger (before any thread logs, as liblog
// cannot swap loggers safely later), writes each line as logcat prints it
// (date and time, process and thread ID, priority, tag) to a chosen stream or
// nowhere, and tells the device about the lines it acts on: each line by
// which the library's reporter says that it dropped an atom
// (engine::AtomAccounting::DropReasonOf), and the HAL watchdog's fatal message
// (tag "CHRE.HAL.CLIENT"), after which the process aborts.
//
// Each write is checked: the first that fails ends the log (no line is
// written after it) and is reported once to the `writeFailed` listener.
//
// A class of statics: Install() once on the main thread before the library
// is loaded; the listeners run on the thread that logs.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "tools/kova-sim/engine/atom_accounting.h"

namespace kova {
namespace simdevice {

class LogSink {
 public:
  struct Listeners {
    std::function<void(engine::AtomAccounting::DropReason reason)> dropped;
    std::function<void(const std::string& message)> watchdog;
    // Why the first failed write to the stream failed ("No space left on
    // device").
    std::function<void(const std::string& reason)> writeFailed;
  };

  LogSink() = delete;

  // Lines go to `stream` (null: discarded).
  static void Install(FILE* stream, Listeners listeners);

  // One log line as logcat's threadtime format prints it, without the
  // newline, for local time `local` plus `milliseconds`:
  //   12-25 03:23:48.123  1234  1240 I kova-nanoapp-clients: text
  // (tags shorter than 8 characters padded to 8). A message of several lines
  // gives one such line for each, joined by newlines.
  static std::string Format(const std::tm& local, long milliseconds, pid_t pid, pid_t tid,
                            int priority, const std::string& tag, const std::string& message);
};

}  // namespace simdevice
}  // namespace kova
