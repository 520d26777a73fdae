// kova-chre-daemon: the CHRE daemon of the simulated device, in a process of
// its own as on a phone. kova-sim starts it
// (tools/kova-sim/engine/socket_transport.h); it listens on a reserved socket
// name with the fake daemon (sim/fake_chre_daemon.h), answers nanoapp list
// requests with the given nanoapps, and relays nanoapp messages over its
// control channel (tools/kova-sim/engine/daemon_control.h): each message that
// a client sends goes to kova-sim, and each "send" line from kova-sim goes to
// every connected client, as do the corrupted host messages and raw packets
// that kova-sim asks for (the daemon answers each with the number of
// connections it reached, and a raw packet with the nanoapp message that it
// holds). It replays captured packets that kova-sim hands it (to every
// client, except the nanoapp list responses: it answers the clients'
// requests itself), and with --capture=on it reports every packet that
// crosses its socket, as kova-sim's capture writes them.
//
//   kova-chre-daemon --control-fd=FD --parent-pid=PID --socket=NAME
//                    --nanoapps=ID[,ID...] [--capture=on]
//   kova-chre-daemon --help | --version
//
// It never outlives kova-sim: the kernel kills it when its parent goes, and
// it ends when the control channel closes. kova-sim decides when a run
// ends, so a Ctrl-C at the terminal (SIGINT to the whole process group) is
// ignored here; the daemon goes with kova-sim. Exit status: kUsage below,
// from the tools' table (tools/exit_status.h).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/fake_chre_daemon.h"
#include "sim/text/errno_text.h"
#include "sim/text/print_text.h"
#include "tools/exit_status.h"
#include "tools/kova-sim/engine/daemon_control.h"

namespace {

using kova::engine::ControlMessage;
using kova::engine::DaemonControl;
using kova::sim::FakeChreDaemon;
using kova::text::ErrnoText;

constexpr const char* kUsage =
    "usage: kova-chre-daemon --control-fd=FD --parent-pid=PID --socket=NAME\n"
    "                        --nanoapps=ID[,ID...] [--capture=on]\n"
    "       kova-chre-daemon --help | --version\n"
    "\n"
    "The CHRE daemon of kova-sim's socket transport; kova-sim starts it.\n"
    "  --control-fd=FD     the control channel to kova-sim (a sequenced-packet socket)\n"
    "  --parent-pid=PID    kova-sim's process ID: the daemon ends when it is gone\n"
    "  --socket=NAME       the reserved socket name to listen on (\"chre\")\n"
    "  --nanoapps=ID,...   the nanoapps that it lists, in hex\n"
    "  --capture=on        reports every packet that crosses its socket to kova-sim\n"
    "  -h, --help          prints this text\n"
    "  --version           prints the daemon's version\n"
    "Exit status:\n"
    "  0    kova-sim closed the control channel\n"
    "  1    it cannot listen, kova-sim is gone, or the control channel cannot be written\n"
    "  2    bad arguments\n"
    "  4    --help or --version could not be written\n";

struct Options {
  int controlFd = -1;
  long parentPid = -1;
  std::string socket;
  std::vector<uint64_t> nanoapps;
  bool capture = false;
  std::string refusal;  // why a value was refused, for the first one
};

// Prints `text` (--help, --version) and closes standard output; the exit
// status, 4 when it could not be written.
int PrintText(const char* text) {
  return kova::text::PrintText("kova-chre-daemon", text, kova::exit_status::kOutputError);
}

// What the command line asks for: a run, or only one of these.
enum class Action { kRun, kHelp, kVersion };

// The codes that getopt_long returns: -h's own, one above every character
// for each long option.
enum Code : int {
  kHelpCode = 'h',
  kControlFdCode = 256,
  kParentPidCode,
  kSocketCode,
  kNanoappsCode,
  kCaptureCode,
  kVersionCode,
};

constexpr option kLongOptions[] = {
    {"control-fd", required_argument, nullptr, kControlFdCode},
    {"parent-pid", required_argument, nullptr, kParentPidCode},
    {"socket", required_argument, nullptr, kSocketCode},
    {"nanoapps", required_argument, nullptr, kNanoappsCode},
    {"capture", required_argument, nullptr, kCaptureCode},
    {"help", no_argument, nullptr, kHelpCode},
    {"version", no_argument, nullptr, kVersionCode},
    {nullptr, 0, nullptr, 0},
};

// Every argument in order (a non-option as 1), a missing value as ':'.
constexpr const char* kShortOptions = "-:h";

// A whole decimal number, into `*number`.
bool TakeNumber(const std::string& value, long* number) {
  char* end = nullptr;
  errno = 0;
  *number = strtol(value.c_str(), &end, 10);
  return errno == 0 && end != value.c_str() && *end == '\0';
}

bool TakeNanoapps(const std::string& value, Options* options) {
  std::stringstream ids(value);
  for (std::string id; std::getline(ids, id, ',');) {
    char* id_end = nullptr;
    options->nanoapps.push_back(strtoull(id.c_str(), &id_end, 16));
    if (id.empty() || *id_end != '\0') return false;
  }
  return true;
}

// Takes the value of the option of `code`; false when it refuses it.
bool TakeValue(int code, const std::string& value, Options* options) {
  long number = 0;
  switch (code) {
    case kControlFdCode:
      if (!TakeNumber(value, &number) || number < 0 || number > INT_MAX) {
        if (options->refusal.empty()) {
          options->refusal = "--control-fd takes a descriptor number, not \"" + value + "\"";
        }
        return false;
      }
      options->controlFd = static_cast<int>(number);
      return true;
    case kParentPidCode:
      return TakeNumber(value, &options->parentPid);
    case kSocketCode:
      options->socket = value;
      return true;
    case kNanoappsCode:
      return TakeNanoapps(value, options);
    case kCaptureCode:
      if (value != "on" && value != "off") return false;
      options->capture = value == "on";
      return true;
    default:
      return false;
  }
}

// Whether `arg`, read by getopt as `code`, is the option's own spelling:
// "-h", "--help", "--version", or "--NAME=VALUE" with the full name (getopt
// also takes abbreviations, clusters and a value in the next argument).
bool SpelledOut(const std::string& arg, int code) {
  if (code == kHelpCode) return arg == "-h" || arg == "--help";
  if (code == kVersionCode) return arg == "--version";
  const size_t equals = arg.find('=');
  if (equals == std::string::npos) return false;
  for (const option& long_option : kLongOptions) {
    if (long_option.val == code)
      return arg.substr(0, equals) == std::string("--") + long_option.name;
  }
  return false;
}

// Parses argv with getopt_long: true when it holds what a run needs. The
// first --help or --version sets `action`, wherever it stands and whatever
// else is wrong.
bool ParseOptions(int argc, char** argv, Options* options, Action* action) {
  opterr = 0;  // the daemon says why in its own words
  optind = 0;  // glibc's full reset
  bool good = true;
  for (;;) {
    // The argument that getopt reads next (optind 0 starts at 1).
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    if (code == 1 || code == '?' || code == ':' || !SpelledOut(argv[at], code)) {
      good = false;
    } else if (code == kHelpCode || code == kVersionCode) {
      if (*action == Action::kRun) *action = code == kHelpCode ? Action::kHelp : Action::kVersion;
    } else {
      good = TakeValue(code, optarg, options) && good;
    }
  }
  // Anything after "--": the daemon takes no operands.
  good = good && optind >= argc;
  return good && options->controlFd >= 0 && options->parentPid > 0 && !options->socket.empty();
}

// Sends one line to kova-sim. A channel that cannot take it ends the daemon:
// kova-sim is gone, or the line is lost and its books with it.
void Report(int fd, const ControlMessage& message) {
  if (DaemonControl::SendLine(fd, DaemonControl::Encode(message))) return;
  const int error = errno != 0 ? errno : EPIPE;
  fprintf(stderr, "kova-chre-daemon: cannot write to the control channel: %s\n",
          ErrnoText(error).c_str());
  _exit(kova::exit_status::kFailed);
}

// Listens on the options' socket, with each message that a client sends
// reported to kova-sim; ends the process after reporting why it cannot.
void Listen(int fd, const Options& options, FakeChreDaemon* daemon) {
  daemon->SetNanoapps(options.nanoapps);
  daemon->SetMessageHook([fd](const FakeChreDaemon::ReceivedMessage& received) {
    ControlMessage message;
    message.kind = ControlMessage::Kind::kMessage;
    message.nanoappId = received.nanoappId;
    message.messageType = received.messageType;
    message.hostEndpoint = received.hostEndpoint;
    message.payload = received.payload;
    Report(fd, message);
  });
  std::string error;
  if (!daemon->Start(&error)) {
    ControlMessage message;
    message.kind = ControlMessage::Kind::kError;
    message.text = "cannot listen on \"" + options.socket + "\": " + error;
    Report(fd, message);
    _exit(kova::exit_status::kFailed);
  }
}

// A message that says what `packet` holds: the nanoapp message in it, if any.
ControlMessage Describing(ControlMessage::Kind kind, const std::vector<uint8_t>& packet) {
  const FakeChreDaemon::PacketContent content = FakeChreDaemon::Describe(packet);
  ControlMessage message;
  message.kind = kind;
  message.holdsMessage = content.kind == FakeChreDaemon::PacketContent::Kind::kNanoappMessage;
  message.nanoappList = content.kind == FakeChreDaemon::PacketContent::Kind::kListResponse;
  if (message.holdsMessage) {
    message.nanoappId = content.message.nanoappId;
    message.messageType = content.message.messageType;
    message.hostEndpoint = content.message.hostEndpoint;
    message.payload = content.message.payload;
  }
  return message;
}

// Reports every packet that crosses the socket, on the thread that receives
// or sends it, before it is handled or sent.
void ReportPackets(int fd, FakeChreDaemon* daemon) {
  daemon->SetPacketHook([fd](bool received, int connection, const std::vector<uint8_t>& packet) {
    ControlMessage message = Describing(ControlMessage::Kind::kPacket, packet);
    message.toHost = !received;
    message.connection = connection == FakeChreDaemon::kEveryConnection
                             ? ControlMessage::kEveryConnection
                             : connection;
    message.payload = packet;
    Report(fd, message);
  });
}

// A captured packet for every client, answered with what it held and how many
// connections it reached; a nanoapp list response is not sent.
void Replay(int fd, const std::vector<uint8_t>& packet, FakeChreDaemon* daemon) {
  ControlMessage replayed = Describing(ControlMessage::Kind::kReplayed, packet);
  replayed.count = replayed.nanoappList ? 0 : daemon->SendRaw(packet);
  Report(fd, replayed);
}

// Tells kova-sim about each connection, for its count of reconnections, on
// a thread of its own that runs until the process ends.
void ReportConnections(int fd, FakeChreDaemon* daemon) {
  std::thread([fd, daemon] {
    for (size_t count = 1;; ++count) {
      while (!daemon->WaitForConnections(count, std::chrono::hours(1))) {
      }
      ControlMessage message;
      message.kind = ControlMessage::Kind::kConnected;
      message.count = count;
      Report(fd, message);
    }
  }).detach();
}

// The answer to a raw packet that went to `count` connections: what nanoapp
// message its bytes hold, if any, so that kova-sim counts its atoms.
ControlMessage RawAnswer(const std::vector<uint8_t>& packet, size_t count) {
  ControlMessage answer;
  answer.kind = ControlMessage::Kind::kSent;
  answer.count = count;
  FakeChreDaemon::ReceivedMessage carried;
  if (FakeChreDaemon::DecodeNanoappMessage(packet, &carried)) {
    answer.kind = ControlMessage::Kind::kCarried;
    answer.nanoappId = carried.nanoappId;
    answer.messageType = carried.messageType;
    answer.hostEndpoint = carried.hostEndpoint;
    answer.payload = carried.payload;
  }
  return answer;
}

// Carries out one line from kova-sim: a nanoapp message for the clients, a
// corrupted host message or a raw packet, each answered with the number of
// connections that it reached; anything else is refused.
void Handle(int fd, const std::string& line, FakeChreDaemon* daemon) {
  ControlMessage message;
  std::string error;
  if (!DaemonControl::Decode(line, &message, &error)) message.kind = ControlMessage::Kind::kError;
  switch (message.kind) {
    case ControlMessage::Kind::kSend: {
      ControlMessage sent;
      sent.kind = ControlMessage::Kind::kSent;
      sent.count = daemon->SendNanoappMessage(message.nanoappId, message.messageType,
                                              message.payload, message.hostEndpoint);
      Report(fd, sent);
      break;
    }
    case ControlMessage::Kind::kCorrupted: {
      ControlMessage sent;
      sent.kind = ControlMessage::Kind::kSent;
      sent.count = daemon->SendCorrupted();
      Report(fd, sent);
      break;
    }
    case ControlMessage::Kind::kRaw:
      Report(fd, RawAnswer(message.payload, daemon->SendRaw(message.payload)));
      break;
    case ControlMessage::Kind::kReplay:
      Replay(fd, message.payload, daemon);
      break;
    default: {
      ControlMessage refusal;
      refusal.kind = ControlMessage::Kind::kError;
      refusal.text =
          error.empty() ? "only send, corrupted, raw and replay lines are accepted" : error;
      Report(fd, refusal);
      break;
    }
  }
}

// The signal mask and dispositions that the daemon runs with: kova-sim
// blocks its signals for its own stopper thread, and a spawned child
// inherits that mask. Nothing is blocked here; SIGINT is ignored (see the
// top of this file).
void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_IGN);
}

// Why descriptor `fd` cannot be the control channel (it is not open, or not
// a sequenced-packet socket); empty when it can.
std::string ControlChannelProblem(int fd) {
  const std::string named = "--control-fd=" + std::to_string(fd);
  if (fcntl(fd, F_GETFD) < 0) return named + ": " + ErrnoText(errno);
  int type = 0;
  socklen_t size = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    return named + ": " + (errno == ENOTSOCK ? "not a socket" : ErrnoText(errno));
  }
  if (type != SOCK_SEQPACKET) return named + ": not a sequenced-packet socket";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  Action action = Action::kRun;
  const bool parsed = ParseOptions(argc, argv, &options, &action);
  if (action == Action::kHelp) return PrintText(kUsage);
  if (action == Action::kVersion) return PrintText("kova-chre-daemon " KOVA_VERSION "\n");
  if (!parsed) {
    const std::string why = !options.refusal.empty()
                                ? options.refusal
                                : "--control-fd, --parent-pid and --socket are needed, each as "
                                  "--NAME=VALUE";
    fprintf(stderr, "kova-chre-daemon: bad arguments (%s)\n%s", why.c_str(), kUsage);
    return kova::exit_status::kUsage;
  }
  const std::string channel_problem = ControlChannelProblem(options.controlFd);
  if (!channel_problem.empty()) {
    fprintf(stderr, "kova-chre-daemon: bad arguments (%s)\n", channel_problem.c_str());
    return kova::exit_status::kUsage;
  }
  ResetSignals();
  // Dies with the thread that started it; a parent that went before this
  // line was reached is noticed by the PID check.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != options.parentPid) _exit(kova::exit_status::kFailed);

  const int fd = options.controlFd;
  FakeChreDaemon daemon(options.socket);
  if (options.capture) ReportPackets(fd, &daemon);
  Listen(fd, options, &daemon);
  ReportConnections(fd, &daemon);
  ControlMessage ready;
  ready.kind = ControlMessage::Kind::kReady;
  Report(fd, ready);

  for (std::string line; DaemonControl::ReceiveLine(fd, &line);) Handle(fd, line, &daemon);
  // kova-sim closed the channel: it is ending, and so is the daemon. Its
  // threads still run, so the process ends without unwinding.
  fflush(nullptr);
  _exit(kova::exit_status::kOk);
}
