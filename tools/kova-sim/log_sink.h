// LogSink: where the library's log goes inside the simulated device. It
// installs the process's one liblog logger (before any thread logs, as liblog
// cannot swap loggers safely later), writes each line with its time and
// priority to a chosen stream or nowhere, and counts the lines by which the
// library's reporter says that it dropped an atom.
//
// A class of statics: Install() once on the main thread before the library
// is loaded; the rest is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kova {
namespace simdevice {

class LogSink {
 public:
  LogSink() = delete;

  // Lines go to `stream` (null: discarded); times count from `start`.
  static void Install(FILE* stream, std::chrono::steady_clock::time_point start);

  // Atoms that the reporter logged as dropped: queue full, no stats service,
  // or a refused call.
  static uint64_t DroppedAtoms();
};

}  // namespace simdevice
}  // namespace kova
