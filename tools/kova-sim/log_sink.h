// LogSink: where the library's log goes inside the simulated device. It
// installs the process's one liblog logger (before any thread logs, as liblog
// cannot swap loggers safely later), writes each line with its time and
// priority to a chosen stream or nowhere, and tells the device about the
// lines it acts on: each line by which the library's reporter says that it
// dropped an atom (sim::AtomAccounting::DropReasonOf), and the HAL watchdog's
// fatal message (tag "CHRE.HAL.CLIENT"), after which the process aborts.
//
// A class of statics: Install() once on the main thread before the library
// is loaded; the listeners run on the thread that logs.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/kova-sim/engine/atom_accounting.h"

namespace kova {
namespace simdevice {

class LogSink {
 public:
  struct Listeners {
    std::function<void(sim::AtomAccounting::DropReason reason)> dropped;
    std::function<void(const std::string& message)> watchdog;
  };

  LogSink() = delete;

  // Lines go to `stream` (null: discarded); times count from `start`.
  static void Install(FILE* stream, std::chrono::steady_clock::time_point start,
                      Listeners listeners);
};

}  // namespace simdevice
}  // namespace kova
