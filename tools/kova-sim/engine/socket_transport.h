// SocketTransport: carries the simulated nanoapps' messages through a CHRE
// daemon that runs in a process of its own (tools/kova-chre-daemon), as on a
// phone without the context hub HAL. The daemon listens on the reserved
// socket name, answers the clients' nanoapp list requests with the simulated
// nanoapps, and relays nanoapp messages over a control channel
// (daemon_control.h): what a client sends reaches the simulated nanoapp
// here, and what a nanoapp sends goes to the daemon's clients.
//
// The daemon process never outlives the simulated device: it is started with
// this process's PID and asks the kernel to kill it when its parent thread
// ends (PR_SET_PDEATHSIG), and StopDaemon() (or the destructor) kills and
// reaps it. Because that signal follows the thread that spawned the child,
// StartDaemon() and Restart() must be called from a thread that lives as long
// as the daemon should (the simulated device uses its main thread).
//
// Lines to the daemon are written by a thread of their own (writer_), in the
// order they were sent, so no sender ever blocks on the control channel: the
// daemon may itself be blocked writing to this side (a client's message for
// a nanoapp), and a sender that waited for it while holding mu_, or on the
// reading thread, would wait for ever.
//
// The daemon answers every line, in order; a line counts as handed over once
// its answer came (the daemon wrote its packet to every connected client) or
// it was lost, and a lost nanoapp message is reported to losses().
//
// With a capture (SetCapture), the daemon reports every packet that crosses
// its socket (daemon_control.h), and each is written as it arrives here.
// ReplayPacket() has the daemon send a captured packet to its clients,
// ReplayMessage() a captured HAL message as a nanoapp message; MuteAnswers()
// keeps the simulated nanoapps from answering the host's messages while a
// capture plays their part.
//
// The owner keeps `nanoapps` alive longer than this object. Sends from the
// nanoapps are safe from any thread and never block; StartDaemon, StopDaemon
// and Restart are for the owner's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/capture_writer.h"
#include "tools/kova-sim/engine/daemon_control.h"
#include "tools/kova-sim/engine/message_loss.h"
#include "tools/kova-sim/engine/serial_queue.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"

namespace kova {
namespace engine {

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

  // Every packet that crosses the daemons' socket is written to `capture`,
  // which must outlive this object. Call before the first StartDaemon(), or
  // not at all.
  void SetCapture(CaptureWriter* capture) { capture_ = capture; }

  // Wires the nanoapps' sender to the daemon (once), then starts a daemon
  // and waits (at most 10 s) until it listens. False with `error` set when it
  // did not come up; no daemon runs then.
  bool StartDaemon(std::string* error) EXCLUDES(mu_);
  // Kills the daemon, as a crash would, and reaps it. Nothing when none runs.
  // The kill comes once the daemon has answered every nanoapp message that
  // it was given (or after 5 s): a message still inside a daemon as it dies
  // may or may not have reached a client, and the device could not tell.
  void StopDaemon() EXCLUDES(mu_);
  // StopDaemon() then StartDaemon().
  bool Restart(std::string* error);

  // The daemon sends every client a host message that fails verification,
  // or `packet` as it is; false when no daemon runs.
  bool SendCorrupted() EXCLUDES(mu_);
  bool SendRaw(const std::vector<uint8_t>& packet) EXCLUDES(mu_);

  // Replaying a capture. ReplayMessage(): the daemon sends this nanoapp
  // message to every client, as a nanoapp's own; its atoms count as produced
  // (and as lost if it reaches no client). ReplayPacket(): the daemon sends
  // these bytes to every client, except a nanoapp list response (it answers
  // the clients' requests itself); the atoms of a nanoapp message in it count
  // once the daemon says that it reached a client. False when no daemon runs.
  bool ReplayMessage(uint64_t nanoappId, uint32_t type, uint16_t hostEndpoint,
                     std::vector<uint8_t> payload) EXCLUDES(mu_);
  bool ReplayPacket(const std::vector<uint8_t>& packet) EXCLUDES(mu_);
  // The atoms of the replayed messages, as above.
  uint64_t ReplayedAtoms() const { return replayed_atoms_.load(); }
  // Packets that the daemon did not replay because they were nanoapp lists.
  uint64_t ReplaySkipped() const { return replay_skipped_.load(); }
  // While muted, a nanoapp's message sent while it handles a message from the
  // host (an answer) is refused, and counted here.
  void MuteAnswers(bool muted) { answers_muted_.store(muted); }
  uint64_t MutedAnswers() const { return muted_answers_.load(); }

  // Waits at most `timeout` until the running daemon (if any) has answered
  // every line that it was given; false on time-out.
  bool WaitAnswered(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  // Waits at most `timeout` until every line handed to the writer so far was
  // answered or lost (later ones are not waited for); false on time-out.
  bool WaitHandedOver(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  // Where nanoapp messages that reached no client are told.
  MessageLoss& losses() { return losses_; }

  // Connections that clients made to a restarted daemon.
  uint64_t Reconnections() const { return reconnections_.load(); }
  // Nanoapp messages that reached no client, each one that losses() was told
  // about: sent while no daemon ran or while it had no client connected,
  // refused by it, or queued in a daemon that died.
  uint64_t Undelivered() const { return undelivered_.load(); }
  // The atoms (SimulatedNanoapp::AtomsForEvent) of the nanoapp messages that
  // reached no client: the daemon had no connection, or it died before it
  // passed them on. A message that reached some connections counts as
  // received, so one sent while only some clients are connected may be lost
  // to the others unnoticed.
  uint64_t LostAtoms() const EXCLUDES(mu_);

 private:
  // A line handed to the writer, which the daemon answers: a nanoapp message
  // (with the atoms that it makes) or a corrupted or raw packet.
  struct Pending {
    bool message = false;
    uint64_t atoms = 0;
    uint64_t nanoappId = 0;
    uint32_t messageType = 0;
  };

  // The daemon's command line.
  std::vector<std::string> DaemonArguments() const;
  // Starts a daemon process with its end of a new control channel; `fd` is
  // this side's end. False with `error` set when it could not start.
  bool Spawn(pid_t* pid, int* fd, std::string* error);
  // Waits (at most 10 s) until the daemon just started listens; false when
  // it did not, or its channel closed first.
  bool WaitReady() EXCLUDES(mu_);
  bool Send(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) EXCLUDES(mu_);
  // Sends one control line to the running daemon; false when none runs.
  bool SendControl(const ControlMessage& message) EXCLUDES(mu_);
  // Hands one line to the writer; false when no daemon runs.
  bool Post(std::string line, const Pending& pending) EXCLUDES(mu_);
  // On the writer's thread: writes one line to `fd`, the channel of the
  // `daemon`th daemon started.
  void Write(int fd, uint64_t daemon, const std::string& line, const Pending& pending)
      EXCLUDES(mu_);
  // Reads the control channel of one daemon until it closes.
  void Read(int fd, bool restarted);
  // On the reading thread: acts on one message of the daemon.
  void Handle(const ControlMessage& message, bool restarted) EXCLUDES(mu_);
  // On the reading thread, once the daemon is gone: settles and reports as
  // lost every line that it did not answer.
  void SettleUnanswered() EXCLUDES(mu_);
  // On the reading thread: a packet that the daemon reports, and the
  // daemon's answer to the oldest unanswered line (sent, carried, replayed,
  // or error for a line that it refused).
  void Captured(const ControlMessage& message);
  void Answered(const ControlMessage& answer) EXCLUDES(mu_);
  // Counts a nanoapp message that reached no client in Undelivered() and
  // tells losses() about it: each loss comes here once.
  void ReportLost(const Pending& pending, const std::string& why);

  SimulatedNanoapps* const nanoapps_;
  const std::string daemon_path_;
  const std::string socket_name_;
  const ConnectionObserver observer_;
  CaptureWriter* capture_ = nullptr;  // set before the first daemon, then only read
  bool sender_set_ = false;           // owner's thread only
  int starts_ = 0;                    // owner's thread only
  pid_t pid_ = -1;                    // owner's thread only
  std::thread reader_;                // owner's thread only

  std::atomic<uint64_t> reconnections_{0};
  std::atomic<uint64_t> undelivered_{0};
  MessageLoss losses_;
  std::atomic<uint64_t> replayed_atoms_{0};  // added by replays and the reading thread
  std::atomic<uint64_t> replay_skipped_{0};  // the reading thread
  std::atomic<bool> answers_muted_{false};
  std::atomic<uint64_t> muted_answers_{0};

  mutable port::Mutex mu_;
  port::CondVar ready_changed_;          // also signalled when unanswered_ shrinks
  int control_fd_ GUARDED_BY(mu_) = -1;  // this side of the running daemon's channel
  uint64_t daemon_ GUARDED_BY(mu_) = 0;  // daemons started so far
  // The lines that the running daemon has not answered yet, oldest first;
  // lines handed to the writer and not yet written.
  std::deque<Pending> unanswered_ GUARDED_BY(mu_);
  size_t unwritten_ GUARDED_BY(mu_) = 0;
  // Lines handed to the writer so far, and those of them answered or lost.
  uint64_t lines_posted_ GUARDED_BY(mu_) = 0;
  uint64_t lines_settled_ GUARDED_BY(mu_) = 0;
  uint64_t lost_atoms_ GUARDED_BY(mu_) = 0;
  bool ready_ GUARDED_BY(mu_) = false;
  bool reader_done_ GUARDED_BY(mu_) = false;

  // Last member: its thread stops before the members above go.
  SerialQueue writer_;
};

}  // namespace engine
}  // namespace kova
