#include "sim/private_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kova {
namespace sim {
namespace {

std::string Failure(const char* what) { return std::string(what) + ": " + strerror(errno); }

// Set once the process's mounts are its own, so that later mounts never
// reach the machine's.
std::atomic<bool> mounts_private{false};
// Set once /dev/socket is the process's own.
std::atomic<bool> dev_socket_private{false};

bool IsDirectory(const char* path) {
  struct stat attributes {};
  return stat(path, &attributes) == 0 && S_ISDIR(attributes.st_mode);
}

bool MountBacklightDir(std::string* error) {
  const char* covered = nullptr;
  for (const char* candidate : {"/sys/class/backlight", "/sys/class"}) {
    if (IsDirectory(candidate)) {
      covered = candidate;
      break;
    }
  }
  if (covered == nullptr) {
    *error = "no /sys/class on this machine";
    return false;
  }
  if (mount("kova-sysfs", covered, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0) {
    *error = Failure((std::string("mounting tmpfs on ") + covered).c_str());
    return false;
  }
  // Only directories inside the new tmpfs are created.
  for (const char* directory : {"/sys/class/backlight", kBacklightDir}) {
    if (mkdir(directory, 0755) != 0 && errno != EEXIST) {
      *error = Failure((std::string("creating ") + directory).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool EnterPrivateDevSocket(std::string* error) {
  if (unshare(CLONE_NEWNS) != 0) {
    *error = Failure("unshare(CLONE_NEWNS)");
    return false;
  }
  // From here on the process is in its own namespace; a failure below leaves
  // the machine's mounts untouched either way.
  // A propagation change ignores the file system type; it is named anyway,
  // as memory checkers read the string that the call is given.
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = Failure("making mounts private");
    return false;
  }
  mounts_private.store(true);
  char layer[] = "/tmp/kova-dev-XXXXXX";
  if (mkdtemp(layer) == nullptr) {
    *error = Failure("mkdtemp");
    return false;
  }
  if (mount("tmpfs", layer, "tmpfs", 0, "mode=0755") != 0) {
    *error = Failure("mounting tmpfs");
    rmdir(layer);
    return false;
  }
  const std::string upper = std::string(layer) + "/upper";
  const std::string work = std::string(layer) + "/work";
  mkdir(upper.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  const std::string options = "lowerdir=/dev,upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", "/dev", "overlay", 0, options.c_str()) != 0) {
    *error = Failure("overlaying /dev");
    return false;
  }
  // The temporary directory is only a mount point in this namespace; remove
  // the name so nothing is left behind in /tmp.
  umount2(layer, MNT_DETACH);
  rmdir(layer);
  if (mkdir("/dev/socket", 0755) != 0 && errno != EEXIST) {
    *error = Failure("creating /dev/socket");
    return false;
  }
  dev_socket_private.store(true);
  return true;
}

bool InPrivateDevSocket() { return dev_socket_private.load(); }

bool ReservedSocketsWritable() { return access("/dev/socket", W_OK | X_OK) == 0; }

std::string ReservedSocketPath(const std::string& name) { return "/dev/socket/" + name; }

std::string UniqueSocketName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

const char kBacklightDir[] = "/sys/class/backlight/panel0-backlight";

bool MakePrivateBacklightDir(std::string* error) {
  if (!mounts_private.load()) {
    *error = "the process has no private mount namespace";
    return false;
  }
  struct Result {
    bool ok;
    std::string error;
  };
  static const Result result = [] {
    Result made{false, ""};
    made.ok = MountBacklightDir(&made.error);
    return made;
  }();
  if (!result.ok) *error = result.error;
  return result.ok;
}

}  // namespace sim
}  // namespace kova
