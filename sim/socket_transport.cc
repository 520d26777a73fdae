/*
 * Starts the daemon as a child process joined to this one by a socket pair, and carries messages
 * both ways over it. Nanoapp sends are encoded and written under mu_ by the sending thread; a
 * reader thread decodes what the daemon writes and calls the nanoapps or the observer.
 * StartDaemon() sleeps until the reader reports readiness or the end of the channel. Each start
 * gets a new channel and a new reader, and StopDaemon() ends both.
 */
#include "sim/socket_transport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/daemon_control.h"

extern char** environ;

namespace kova {
namespace sim {

namespace {
constexpr auto kReadyTimeout = std::chrono::seconds(10);
// The daemon's descriptor of its control channel.
constexpr int kControlFd = 3;
}  // namespace

SocketTransport::SocketTransport(SimulatedNanoapps* nanoapps, std::string daemon_path,
                                 std::string socket_name, ConnectionObserver observer)
    : nanoapps_(nanoapps),
      daemon_path_(std::move(daemon_path)),
      socket_name_(std::move(socket_name)),
      observer_(std::move(observer)) {}

SocketTransport::~SocketTransport() {
  StopDaemon();
  // The sender captures this object, so it must be gone before the object is.
  if (sender_set_) nanoapps_->SetSender(nullptr);
}

bool SocketTransport::StartDaemon(std::string* error) {
  if (pid_ > 0) return true;
  // The sender survives restarts; a message sent between two daemons is refused and counted by
  // Send().
  if (!sender_set_) {
    nanoapps_->SetSender([this](uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
      return Send(nanoappId, type, std::move(payload));
    });
    sender_set_ = true;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    return false;
  }
  // Only the daemon's end crosses exec, as descriptor kControlFd; ours stays
  // in this process, and nothing else of it (the library's sockets, the FUSE
  // device, the output streams) is handed to the daemon.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);

  std::string nanoapps;
  for (uint64_t id : nanoapps_->Ids()) {
    // Large enough for the longest piece: a comma, "0x", 16 digits and the NUL make 20 bytes. The
    // ids 1 and 42 give "0x1,0x2a".
    char text[24];
    snprintf(text, sizeof(text), "%s0x%llx", nanoapps.empty() ? "" : ",",
             static_cast<unsigned long long>(id));
    nanoapps += text;
  }
  std::vector<std::string> args = {daemon_path_,
                                   "--control-fd=" + std::to_string(kControlFd),
                                   "--parent-pid=" + std::to_string(getpid()),
                                   "--socket=" + socket_name_,
                                   "--nanoapps=" + nanoapps};
  // Points into the strings of args, which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fds[1] != kControlFd) posix_spawn_file_actions_adddup2(&actions, fds[1], kControlFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
  pid_t pid = -1;
  // Returns the error number instead of setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid, daemon_path_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If this process kept the daemon's end open, the reader would never see end of file after the
  // daemon dies.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    *error = "cannot start " + daemon_path_ + ": " + strerror(spawned);
    return false;
  }
  pid_ = pid;
  // False for the first daemon and true for later ones, so first-time connections are not counted
  // as reconnections.
  const bool restarted = starts_++ > 0;
  {
    port::MutexLock lock(&mu_);
    control_fd_ = fds[0];
    // Cleared before the reader starts; afterwards it could wipe out a ready report that had
    // already arrived.
    ready_ = false;
    reader_done_ = false;
  }
  reader_ = std::thread([this, fd = fds[0], restarted] { Read(fd, restarted); });

  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  bool ready = false;
  {
    port::MutexLock lock(&mu_);
    // A daemon that exits early sets reader_done_, which ends the wait without using up the 10
    // seconds.
    while (!ready_ && !reader_done_) {
      if (!ready_changed_.WaitUntil(&mu_, deadline)) break;
    }
    ready = ready_;
  }
  if (!ready) {
    // Called without mu_, which StopDaemon() and the reader it joins both take.
    StopDaemon();
    *error = daemon_path_ + " did not report that it listens on \"" + socket_name_ + "\"";
    return false;
  }
  return true;
}

void SocketTransport::StopDaemon() {
  // Also guards kill(): a PID of -1 would signal every process this one may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The daemon's end is closed with it, so the reader sees end of file.
  if (reader_.joinable()) reader_.join();
  port::MutexLock lock(&mu_);
  // Closed after the join, so the number cannot be reused while the reader still reads from it.
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = -1;
  ready_ = false;
}

bool SocketTransport::Restart(std::string* error) {
  StopDaemon();
  return StartDaemon(error);
}

bool SocketTransport::Send(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
  ControlMessage message;
  message.kind = ControlMessage::Kind::kSend;
  message.nanoappId = nanoappId;
  message.messageType = type;
  message.hostEndpoint = kBroadcastEndpoint;
  message.payload = std::move(payload);
  const std::string line = DaemonControl::Encode(message);
  port::MutexLock lock(&mu_);
  // Writing under mu_ keeps StopDaemon() from closing the descriptor in the middle of a send. A
  // failed write counts as undelivered too.
  if (control_fd_ < 0 || !ready_ || !DaemonControl::SendLine(control_fd_, line)) {
    undelivered_.fetch_add(1);
    return false;
  }
  return true;
}

void SocketTransport::Read(int fd, bool restarted) {
  std::string line;
  while (DaemonControl::ReceiveLine(fd, &line)) {
    ControlMessage message;
    std::string error;
    if (!DaemonControl::Decode(line, &message, &error)) continue;
    switch (message.kind) {
      case ControlMessage::Kind::kReady: {
        port::MutexLock lock(&mu_);
        ready_ = true;
        ready_changed_.SignalAll();
        break;
      }
      case ControlMessage::Kind::kConnected:
        if (restarted) reconnections_.fetch_add(1);
        if (observer_) observer_();
        break;
      case ControlMessage::Kind::kMessage:
        if (SimulatedNanoapp* nanoapp = nanoapps_->Find(message.nanoappId)) {
          // mu_ is not held here, so a nanoapp may answer from inside this call through Send().
          nanoapp->OnMessageFromHost(message.messageType, message.payload);
        }
        break;
      default:
        break;
    }
  }
  port::MutexLock lock(&mu_);
  reader_done_ = true;
  ready_changed_.SignalAll();
}

}  // namespace sim
}  // namespace kova
