// RunStopper: ends a run before its end, on a thread of its own, for one of
// three causes: the --timeout has passed, a SIGINT or SIGTERM arrived, or
// the output can no longer be written (RequestStop()). It calls its handler
// with the cause on that thread; the simulated device's handler prints the
// partial summary and ends the process (sim_device.h).
//
// Signals reach this thread only, and no handler runs: BlockSignals(),
// first thing in main() before any thread starts, blocks them in the main
// thread, and every thread started later (the library's too, which inherit
// the mask from the threads that start them) keeps them blocked; the
// stopper's thread takes them with sigtimedwait(). So nothing has to be
// async-signal-safe. A signal that kova-sim's parent left ignored (SIGINT in
// a shell's background job) stays ignored.
//
// Owned by the simulated device (never destroyed there: the process ends
// with _exit) or a test. RequestStop() is safe from any thread, even before
// a stopper exists; the handler runs on the stopper's thread, once per
// time-out, signal and request, and may return (the run is ending
// otherwise already): the thread then waits on.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace kova {
namespace simdevice {

class RunStopper {
 public:
  using Clock = std::chrono::steady_clock;

  struct Stop {
    enum class Cause { kTimeout, kSignal, kWriteFailure };
    Cause cause = Cause::kTimeout;
    int signal = 0;  // kSignal: SIGINT or SIGTERM
  };
  using Handler = std::function<void(const Stop& stop)>;

  // Blocks SIGINT, SIGTERM (unless ignored) and the stopper's own wake-up
  // signal in the calling thread. For main(), before any thread starts.
  static void BlockSignals();
  // The run cannot go on: the stopper's handler gets kWriteFailure (once
  // the stopper runs, when there is none yet). Requests made before the
  // handler has run are one.
  static void RequestStop();
  // For the handler, once it has started to end the run: a further SIGINT
  // or SIGTERM (a second Ctrl-C) then takes its default action on this
  // thread and ends the process at once. Ignored signals stay ignored.
  static void LetSignalsEndTheProcess();
  // "SIGINT", "SIGTERM".
  static const char* SignalName(int signal);

  // Starts the thread, which stops the run at `deadline` (none: never for
  // time). REQUIRES: BlockSignals() ran on a thread that this one descends
  // from.
  RunStopper(std::optional<Clock::time_point> deadline, Handler handler);
  // Ends the thread and joins it.
  ~RunStopper();
  RunStopper(const RunStopper&) = delete;
  RunStopper& operator=(const RunStopper&) = delete;

 private:
  void Run();
  // Waits for a signal until the deadline (or for ever); 0 when it passed
  // or the wait was cut short.
  int Wait();

  const Handler handler_;
  std::optional<Clock::time_point> deadline_;  // the thread's own, once started
  std::atomic<bool> quit_{false};              // set by the destructor
  std::thread thread_;                         // last: starts once the rest is set
};

}  // namespace simdevice
}  // namespace kova
