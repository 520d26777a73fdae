// ProcessExit: how the simulated device ends. The library has no stop call:
// its clients, HAL client, reporter and their threads (several detached) live
// until the process exits, and the fakes of this process serve them until
// then. Running the static destructors would tear the fakes and the library
// down under threads that still use them, so the device ends with _exit
// instead, after its own output is flushed and its daemon reaped. In a
// LeakSanitizer build it first runs the leak check that exit would have run
// (with every thread still alive, so memory that they can still reach is not
// a leak), and in a coverage build it writes the profile that exit would have
// written.
#pragma once

namespace kova {
namespace simdevice {

class ProcessExit {
 public:
  ProcessExit() = delete;

  // Flushes the C streams, runs the checks above and ends the process.
  [[noreturn]] static void Now(int status);
};

}  // namespace simdevice
}  // namespace kova
