#include "tools/kova-sim/engine/socket_transport.h"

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

#include "tools/kova-sim/engine/daemon_control.h"

extern char** environ;

namespace kova {
namespace engine {

namespace {
constexpr auto kReadyTimeout = std::chrono::seconds(10);
// How long a stop waits for the daemon to answer the messages it was given.
constexpr std::chrono::milliseconds kAnswerTimeout{5000};
// The daemon's descriptor of its control channel.
constexpr int kControlFd = 3;

// Set on the reading thread while a nanoapp handles a message from the host:
// what it sends meanwhile is an answer.
thread_local bool t_answering = false;

class AnswerScope {
 public:
  AnswerScope() { t_answering = true; }
  ~AnswerScope() { t_answering = false; }
  AnswerScope(const AnswerScope&) = delete;
  AnswerScope& operator=(const AnswerScope&) = delete;
};

}  // namespace

SocketTransport::SocketTransport(SimulatedNanoapps* nanoapps, std::string daemon_path,
                                 std::string socket_name, ConnectionObserver observer)
    : nanoapps_(nanoapps),
      daemon_path_(std::move(daemon_path)),
      socket_name_(std::move(socket_name)),
      observer_(std::move(observer)) {}

SocketTransport::~SocketTransport() {
  StopDaemon();
  if (sender_set_) nanoapps_->SetSender(nullptr);
}

bool SocketTransport::StartDaemon(std::string* error) {
  if (pid_ > 0) return true;
  if (!sender_set_) {
    nanoapps_->SetSender([this](uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
      return Send(nanoappId, type, std::move(payload));
    });
    sender_set_ = true;
  }
  int fd = -1;
  pid_t pid = -1;
  if (!Spawn(&pid, &fd, error)) return false;
  pid_ = pid;
  const bool restarted = starts_++ > 0;
  {
    port::MutexLock lock(&mu_);
    control_fd_ = fd;
    ++daemon_;
    ready_ = false;
    reader_done_ = false;
  }
  reader_ = std::thread([this, fd, restarted] { Read(fd, restarted); });
  if (!WaitReady()) {
    StopDaemon();
    *error = daemon_path_ + " did not report that it listens on \"" + socket_name_ + "\"";
    return false;
  }
  return true;
}

std::vector<std::string> SocketTransport::DaemonArguments() const {
  std::string nanoapps;
  for (uint64_t id : nanoapps_->Ids()) {
    char text[24];
    snprintf(text, sizeof(text), "%s0x%llx", nanoapps.empty() ? "" : ",",
             static_cast<unsigned long long>(id));
    nanoapps += text;
  }
  std::vector<std::string> arguments = {daemon_path_, "--control-fd=" + std::to_string(kControlFd),
                                        "--parent-pid=" + std::to_string(getpid()),
                                        "--socket=" + socket_name_, "--nanoapps=" + nanoapps};
  if (capture_ != nullptr) arguments.push_back("--capture=on");
  return arguments;
}

bool SocketTransport::Spawn(pid_t* pid, int* fd, std::string* error) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    return false;
  }
  // Only the daemon's end crosses exec, as descriptor kControlFd; ours stays
  // in this process, and nothing else of it (the library's sockets, the FUSE
  // device, the output streams) is handed to the daemon.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args = DaemonArguments();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fds[1] != kControlFd) posix_spawn_file_actions_adddup2(&actions, fds[1], kControlFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
  const int spawned =
      posix_spawn(pid, daemon_path_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    *error = "cannot start " + daemon_path_ + ": " + strerror(spawned);
    return false;
  }
  *fd = fds[0];
  return true;
}

bool SocketTransport::WaitReady() {
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  port::MutexLock lock(&mu_);
  (void)ready_changed_.WaitUntil(&mu_, deadline,
                                 [&]() REQUIRES(mu_) { return ready_ || reader_done_; });
  return ready_;
}

bool SocketTransport::WaitHandedOver(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  const uint64_t posted = lines_posted_;
  return ready_changed_.WaitUntil(&mu_, deadline,
                                  [&]() REQUIRES(mu_) { return lines_settled_ >= posted; });
}

bool SocketTransport::WaitAnswered(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  const auto answered = [&]() REQUIRES(mu_) {
    return (unanswered_.empty() && unwritten_ == 0) || reader_done_;
  };
  return ready_changed_.WaitUntil(&mu_, deadline, answered);
}

void SocketTransport::StopDaemon() {
  if (pid_ <= 0) return;
  WaitAnswered(kAnswerTimeout);
  {
    // Nothing more is handed to the writer.
    port::MutexLock lock(&mu_);
    ready_ = false;
  }
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The daemon's end is closed with it, so the reader sees end of file, and
  // what the writer still holds fails at once.
  if (reader_.joinable()) reader_.join();
  if (!writer_.WaitIdle(kAnswerTimeout)) {
    // The writer may still use the descriptor: leave it open rather than
    // let a later one take its number under the writer.
    port::MutexLock lock(&mu_);
    control_fd_ = -1;
    return;
  }
  port::MutexLock lock(&mu_);
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = -1;
}

bool SocketTransport::Restart(std::string* error) {
  StopDaemon();
  return StartDaemon(error);
}

bool SocketTransport::Send(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
  if (t_answering && answers_muted_.load()) {
    muted_answers_.fetch_add(1);
    return false;
  }
  ControlMessage message;
  message.kind = ControlMessage::Kind::kSend;
  message.nanoappId = nanoappId;
  message.messageType = type;
  message.hostEndpoint = kBroadcastEndpoint;
  message.payload = std::move(payload);
  SimulatedNanoapp* nanoapp = nanoapps_->Find(nanoappId);
  Pending pending;
  pending.message = true;
  pending.atoms = nanoapp != nullptr ? nanoapp->AtomsForEvent(type, message.payload) : 0;
  pending.nanoappId = nanoappId;
  pending.messageType = type;
  if (!Post(DaemonControl::Encode(message), pending)) {
    ReportLost(pending, "no daemon runs");
    return false;
  }
  return true;
}

bool SocketTransport::ReplayMessage(uint64_t nanoappId, uint32_t type, uint16_t hostEndpoint,
                                    std::vector<uint8_t> payload) {
  ControlMessage message;
  message.kind = ControlMessage::Kind::kSend;
  message.nanoappId = nanoappId;
  message.messageType = type;
  message.hostEndpoint = hostEndpoint;
  message.payload = std::move(payload);
  SimulatedNanoapp* nanoapp = nanoapps_->Find(nanoappId);
  Pending pending;
  pending.message = true;
  pending.atoms = nanoapp != nullptr ? nanoapp->AtomsForEvent(type, message.payload) : 0;
  pending.nanoappId = nanoappId;
  pending.messageType = type;
  if (!Post(DaemonControl::Encode(message), pending)) return false;
  replayed_atoms_.fetch_add(pending.atoms);
  return true;
}

bool SocketTransport::ReplayPacket(const std::vector<uint8_t>& packet) {
  if (packet.empty()) return false;
  ControlMessage message;
  message.kind = ControlMessage::Kind::kReplay;
  message.payload = packet;
  // Answered like a send line; its atoms count once the answer says what it
  // held and that it reached a client.
  return Post(DaemonControl::Encode(message), Pending());
}

bool SocketTransport::SendControl(const ControlMessage& message) {
  return Post(DaemonControl::Encode(message), Pending());
}

bool SocketTransport::Post(std::string line, const Pending& pending) {
  port::MutexLock lock(&mu_);
  if (control_fd_ < 0 || !ready_) return false;
  const int fd = control_fd_;
  const uint64_t daemon = daemon_;
  if (!writer_.Post([this, fd, daemon, line = std::move(line), pending] {
        Write(fd, daemon, line, pending);
      })) {
    return false;
  }
  ++unwritten_;
  ++lines_posted_;
  return true;
}

void SocketTransport::Write(int fd, uint64_t daemon, const std::string& line,
                            const Pending& pending) {
  const char* const kKilled = "the daemon was killed with it queued";
  bool gone = false;
  {
    port::MutexLock lock(&mu_);
    --unwritten_;
    gone = daemon != daemon_ || reader_done_;
    if (!gone) {
      // Counted as unanswered before it is written, as the daemon may answer
      // it before the send returns. Only this thread adds to unanswered_, so
      // the line stays its last entry until it is answered.
      unanswered_.push_back(pending);
    } else {
      // The daemon that the line was for is gone: it never passes it on.
      ++lines_settled_;
      if (pending.message) lost_atoms_ += pending.atoms;
      ready_changed_.SignalAll();
    }
  }
  if (gone) {
    ReportLost(pending, kKilled);
    return;
  }
  if (DaemonControl::SendLine(fd, line)) return;
  // The line did not go, so no answer comes for it. When the reader has
  // ended meanwhile, it counted and reported the line with the rest of
  // unanswered_.
  bool counted = false;
  {
    port::MutexLock lock(&mu_);
    if (!reader_done_ && daemon == daemon_) {
      unanswered_.pop_back();
      ++lines_settled_;
      if (pending.message) lost_atoms_ += pending.atoms;
      counted = true;
    }
    ready_changed_.SignalAll();
  }
  if (counted) ReportLost(pending, kKilled);
}

void SocketTransport::Answered(const ControlMessage& answer) {
  const bool reached = answer.kind != ControlMessage::Kind::kError && answer.count > 0;
  // A raw packet that holds a nanoapp message makes the atoms of that
  // message. Counted before the line counts as handed over, so that whoever
  // waits for it finds the atoms in the books.
  if (answer.kind == ControlMessage::Kind::kCarried && reached) {
    if (SimulatedNanoapp* nanoapp = nanoapps_->Find(answer.nanoappId)) {
      nanoapp->CountCarried(answer.messageType, answer.payload);
    }
  }
  // A replayed packet: its nanoapp message's atoms count once it reached a
  // client; a nanoapp list is not replayed (the daemon answers the clients'
  // requests itself).
  if (answer.kind == ControlMessage::Kind::kReplayed) {
    if (answer.nanoappList) replay_skipped_.fetch_add(1);
    SimulatedNanoapp* nanoapp = answer.holdsMessage ? nanoapps_->Find(answer.nanoappId) : nullptr;
    if (nanoapp != nullptr && reached) {
      replayed_atoms_.fetch_add(nanoapp->AtomsForEvent(answer.messageType, answer.payload));
    }
  }
  Pending pending;
  {
    port::MutexLock lock(&mu_);
    if (unanswered_.empty()) return;
    pending = unanswered_.front();
    unanswered_.pop_front();
    ++lines_settled_;
    if (pending.message && !reached) lost_atoms_ += pending.atoms;
    ready_changed_.SignalAll();
  }
  if (reached) return;
  ReportLost(pending, answer.kind == ControlMessage::Kind::kError
                          ? "the daemon refused it (" + answer.text + ")"
                          : "the daemon had no client connected");
}

void SocketTransport::ReportLost(const Pending& pending, const std::string& why) {
  if (!pending.message) return;
  undelivered_.fetch_add(1);
  const SimulatedNanoapp* nanoapp = nanoapps_->Find(pending.nanoappId);
  losses_.Report(nanoapp != nullptr ? nanoapp->name() : "an unknown nanoapp", pending.messageType,
                 why);
}

uint64_t SocketTransport::LostAtoms() const {
  port::MutexLock lock(&mu_);
  return lost_atoms_;
}

bool SocketTransport::SendCorrupted() {
  ControlMessage message;
  message.kind = ControlMessage::Kind::kCorrupted;
  return SendControl(message);
}

bool SocketTransport::SendRaw(const std::vector<uint8_t>& packet) {
  if (packet.empty()) return false;
  ControlMessage message;
  message.kind = ControlMessage::Kind::kRaw;
  message.payload = packet;
  return SendControl(message);
}

void SocketTransport::Read(int fd, bool restarted) {
  std::string line;
  while (DaemonControl::ReceiveLine(fd, &line)) {
    ControlMessage message;
    std::string error;
    if (!DaemonControl::Decode(line, &message, &error)) continue;
    Handle(message, restarted);
  }
  SettleUnanswered();
}

void SocketTransport::Handle(const ControlMessage& message, bool restarted) {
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
        AnswerScope answering;
        nanoapp->OnMessageFromHost(message.messageType, message.payload);
      }
      break;
    case ControlMessage::Kind::kSent:
    case ControlMessage::Kind::kCarried:
    case ControlMessage::Kind::kReplayed:
    case ControlMessage::Kind::kError:
      Answered(message);
      break;
    case ControlMessage::Kind::kPacket:
      Captured(message);
      break;
    default:
      break;
  }
}

void SocketTransport::SettleUnanswered() {
  // The daemon is gone: what it did not answer, it never passed on.
  std::deque<Pending> lost;
  {
    port::MutexLock lock(&mu_);
    for (const Pending& pending : unanswered_) {
      if (pending.message) lost_atoms_ += pending.atoms;
    }
    lines_settled_ += unanswered_.size();
    lost.swap(unanswered_);
    reader_done_ = true;
    ready_changed_.SignalAll();
  }
  for (const Pending& pending : lost) ReportLost(pending, "the daemon was killed with it queued");
}

void SocketTransport::Captured(const ControlMessage& message) {
  if (capture_ == nullptr) return;
  const int client = message.connection == ControlMessage::kEveryConnection
                         ? CaptureRecord::kEveryClient
                         : message.connection;
  std::optional<uint64_t> nanoapp;
  std::optional<uint32_t> type;
  if (message.holdsMessage) {
    nanoapp = message.nanoappId;
    type = message.messageType;
  }
  capture_->Packet(
      message.toHost ? CaptureRecord::Direction::kToHost : CaptureRecord::Direction::kToHub, client,
      nanoapp, type, message.payload);
}

}  // namespace engine
}  // namespace kova
