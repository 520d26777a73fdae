#include "tools/kova-sim/run_stopper.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "sim/faults/simulated_time.h"

namespace kova {
namespace simdevice {
namespace {

// RequestStop()'s signal to the stopper (and the destructor's), which never
// means anything else here.
constexpr int kWakeSignal = SIGUSR1;

// The signals that the stopper takes, set by BlockSignals().
sigset_t waited_signals;
// Belongs to the process and not to a stopper, so a request made before one exists is kept.
std::atomic<bool> stop_requested{false};

bool Ignored(int signal) {
  struct sigaction action {};
  return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// 1.5 s is 1500000000 ns, which gives tv_sec 1 and tv_nsec 500000000.
timespec Timespec(RunStopper::Clock::duration left) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec time{};
  time.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  time.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  return time;
}

}  // namespace

void RunStopper::BlockSignals() {
  sigemptyset(&waited_signals);
  for (const int signal : {SIGINT, SIGTERM}) {
    if (!Ignored(signal)) sigaddset(&waited_signals, signal);
  }
  sigaddset(&waited_signals, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &waited_signals, nullptr);
}

void RunStopper::RequestStop() {
  if (stop_requested.exchange(true)) return;
  // Stays pending, every thread blocking it, until the stopper takes it.
  kill(getpid(), kWakeSignal);
}

void RunStopper::LetSignalsEndTheProcess() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM}) {
    // Only signals that BlockSignals() took are unblocked. The wake-up signal stays blocked, since
    // its default action would end the process.
    if (sigismember(&waited_signals, signal) == 1) sigaddset(&signals, signal);
  }
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

const char* RunStopper::SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

RunStopper::RunStopper(std::optional<Clock::time_point> deadline, Handler handler)
    : handler_(std::move(handler)), deadline_(deadline), thread_([this] { Run(); }) {}

RunStopper::~RunStopper() {
  quit_.store(true);
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

int RunStopper::Wait() {
  siginfo_t info{};
  if (!deadline_) return sigwaitinfo(&waited_signals, &info) > 0 ? info.si_signo : 0;
  const Clock::duration left = *deadline_ - Clock::now();
  // Run() then finds the deadline passed on its next turn.
  if (left <= Clock::duration::zero()) return 0;
  const timespec timeout = Timespec(left);
  const int signal = sigtimedwait(&waited_signals, &info, &timeout);
  return signal > 0 ? signal : 0;
}

void RunStopper::Run() {
  pthread_setname_np(pthread_self(), "sim:stopper");
  for (;;) {
    if (quit_.load()) return;
    // Taken: a later request sets it again, and wakes this thread again.
    if (stop_requested.exchange(false)) handler_(Stop{Stop::Cause::kWriteFailure, 0});
    bool timed_out = false;
    int signal = 0;
    {
      // A run's --timeout counts real seconds, whatever a scenario's
      // advance steps do to the clocks of the process (which the handler
      // reads, as the rest of the run does).
      const faults::ScopedRealTime real_time;
      timed_out = deadline_ && Clock::now() >= *deadline_;
      if (!timed_out) signal = Wait();
    }
    if (timed_out) {
      deadline_.reset();
      handler_(Stop{Stop::Cause::kTimeout, 0});
      continue;
    }
    if (signal == SIGINT || signal == SIGTERM) handler_(Stop{Stop::Cause::kSignal, signal});
  }
}

}  // namespace simdevice
}  // namespace kova
