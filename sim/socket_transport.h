// SocketTransport: carries the simulated nanoapps' messages through a CHRE
// daemon that runs in a process of its own (tools/kova-chre-daemon), as on a
// phone without the context hub HAL. The daemon listens on the reserved
// socket name, answers the clients' nanoapp list requests with the simulated
// nanoapps, and relays nanoapp messages over a control channel
// (sim/daemon_control.h): what a client sends reaches the simulated nanoapp
// here, and what a nanoapp sends goes to the daemon's clients.
//
// The daemon process never outlives the simulated device: it is started with
// this process's PID and asks the kernel to kill it when its parent thread
// ends (PR_SET_PDEATHSIG), and StopDaemon() (or the destructor) kills and
// reaps it. Because that signal follows the thread that spawned the child,
// StartDaemon() and Restart() must be called from a thread that lives as long
// as the daemon should (the simulated device uses its main thread).
//
// The owner keeps `nanoapps` alive longer than this object. Sends from the
// nanoapps are safe from any thread; StartDaemon, StopDaemon and Restart are
// for the owner's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/simulated_nanoapps.h"

namespace kova {
namespace sim {

class SocketTransport {
 public:
  static constexpr char16_t kBroadcastEndpoint = 0xFFFF;

  // `daemon_path` is the daemon program; `socket_name` the reserved name on
  // which it listens ("chre" for the library).
  // Told about each connection that a daemon accepted, on the control
  // channel's reading thread.
  using ConnectionObserver = std::function<void()>;

  SocketTransport(SimulatedNanoapps* nanoapps, std::string daemon_path, std::string socket_name,
                  ConnectionObserver observer);
  ~SocketTransport();
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  // Wires the nanoapps' sender to the daemon (once), then starts a daemon
  // and waits (at most 10 s) until it listens. False with `error` set when it
  // did not come up; no daemon runs then.
  bool StartDaemon(std::string* error) EXCLUDES(mu_);
  // Kills the daemon, as a crash would, and reaps it. Nothing when none runs.
  void StopDaemon() EXCLUDES(mu_);
  // StopDaemon() then StartDaemon().
  bool Restart(std::string* error);

  // Connections that clients made to a restarted daemon.
  uint64_t Reconnections() const { return reconnections_.load(); }
  // Nanoapp messages sent while no daemon ran.
  uint64_t Undelivered() const { return undelivered_.load(); }

 private:
  bool Send(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) EXCLUDES(mu_);
  // Reads the control channel of one daemon until it closes.
  void Read(int fd, bool restarted);

  SimulatedNanoapps* const nanoapps_;
  const std::string daemon_path_;
  const std::string socket_name_;
  const ConnectionObserver observer_;
  bool sender_set_ = false;  // owner's thread only
  int starts_ = 0;           // owner's thread only
  pid_t pid_ = -1;           // owner's thread only
  std::thread reader_;       // owner's thread only

  std::atomic<uint64_t> reconnections_{0};
  std::atomic<uint64_t> undelivered_{0};

  mutable port::Mutex mu_;
  port::CondVar ready_changed_;
  int control_fd_ GUARDED_BY(mu_) = -1;  // this side of the running daemon's channel
  bool ready_ GUARDED_BY(mu_) = false;
  bool reader_done_ GUARDED_BY(mu_) = false;
};

}  // namespace sim
}  // namespace kova
