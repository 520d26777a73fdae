// The private /dev/socket of a process without root: it enters a user
// namespace of its own first, where it mounts as root does. Run as the
// machine's root, each case becomes another user in a child process first
// (the non-root run of ctest, tests/e2e/noroot, runs whole programs so).
#include "sim/private_namespace.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/gate.h"

namespace kova {
namespace sim {
namespace {

constexpr uid_t kNobody = 65534;

// Becomes the user `kNobody` for good (and stays dumpable, as a process
// started by that user is, so that its /proc/self files are its own).
bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Why a user other than root may not create a user namespace here; empty
// when one may. Tried in a child process, which ends at once.
std::string WhyNoUserNamespaces() {
  const pid_t child = fork();
  if (child == 0) {
    if (!BecomeNobody()) _exit(255);
    _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return "no child process to try";
  }
  const int code = WEXITSTATUS(status);
  if (code == 0) return "";
  if (code == 255) return "the child could not become another user";
  return std::string("unshare(CLONE_NEWUSER) as another user: ") + strerror(code);
}

// Why the cases below cannot run here; empty when they can.
std::string WhyNotHere() {
  if (!HasMachineRoot()) {
    return "needs the machine's root to become another user (without root, the whole program "
           "runs as that user)";
  }
  const std::string why_not = WhyNoUserNamespaces();
  return why_not.empty() ? "" : "no user namespaces for users here: " + why_not;
}

// Ends the child with `code` after saying which check failed.
[[noreturn]] void Fail(int code, const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(code);
}

std::string ReadFile(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Binds a socket at a reserved name; empty on success, else why not.
std::string BindReservedSocket() {
  const std::string path = ReservedSocketPath(UniqueSocketName("user-namespace"));
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const std::string why = bound ? "" : path + ": " + strerror(errno);
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return why;
}

// As another user: no writable /dev/socket before; after the entry, root
// of its own namespace (not the machine's), the machine's device nodes
// still open, a socket binds in its own /dev/socket, and the backlight
// directory can be made.
TEST(PrivateNamespaceTest, AUserEntersAUserNamespaceAndGetsItsOwnDevSocket) {
  const std::string why_not = WhyNotHere();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  EXPECT_EXIT(
      {
        if (!BecomeNobody()) Fail(2, std::string("becoming nobody: ") + strerror(errno));
        if (ReservedSocketsWritable()) Fail(3, "/dev/socket was writable before");
        std::string error;
        if (!EnterPrivateDevSocket(&error)) Fail(4, "no private /dev/socket: " + error);
        if (!InPrivateDevSocket()) Fail(5, "InPrivateDevSocket() is false");
        if (HasMachineRoot()) Fail(6, "HasMachineRoot() in a user namespace");
        if (geteuid() != 0 || getegid() != 0) Fail(7, "not root inside");
        const std::string map = ReadFile("/proc/self/uid_map");
        if (map.find(" 65534 ") == std::string::npos) Fail(8, "uid_map: " + map);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || write(null, "x", 1) != 1) {
          Fail(9, std::string("/dev/null: ") + strerror(errno));
        }
        close(null);
        if (!ReservedSocketsWritable()) Fail(10, "/dev/socket is not writable");
        const std::string bind_error = BindReservedSocket();
        if (!bind_error.empty()) Fail(11, "binding a reserved socket: " + bind_error);
        if (!MakePrivateBacklightDir(&error)) Fail(12, "no backlight directory: " + error);
        struct stat attributes {};
        if (stat(kBacklightDir, &attributes) != 0 || !S_ISDIR(attributes.st_mode)) {
          Fail(13, std::string(kBacklightDir) + " is not a directory");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The kernel refuses a user namespace to a process that runs threads: the
// refusal says so, and nothing changes.
TEST(PrivateNamespaceTest, AUserWithThreadsRunningIsToldWhyNot) {
  const std::string why_not = WhyNotHere();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  EXPECT_EXIT(
      {
        test::Gate gate;
        std::thread held([&gate] { gate.Enter(); });
        if (!gate.WaitEntered(1)) Fail(2, "the thread did not start");
        if (!BecomeNobody()) Fail(3, std::string("becoming nobody: ") + strerror(errno));
        std::string error;
        const bool entered = EnterPrivateDevSocket(&error);
        gate.Open();
        held.join();
        if (entered) Fail(4, "entered with a thread running");
        const std::string expected = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") +
                                     strerror(EINVAL) + " (the process already runs ";
        if (error.rfind(expected, 0) != 0) Fail(5, "error: " + error);
        if (ReservedSocketsWritable()) Fail(6, "/dev/socket became writable");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sim
}  // namespace kova
