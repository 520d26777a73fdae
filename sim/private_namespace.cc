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

std::string Failure(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

}  // namespace

bool EnterPrivateDevSocket(std::string* error) {
  if (unshare(CLONE_NEWNS) != 0) {
    *error = Failure("unshare(CLONE_NEWNS)");
    return false;
  }
  // From here on the process is in its own namespace; a failure below leaves
  // the machine's mounts untouched either way.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = Failure("making mounts private");
    return false;
  }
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
  return true;
}

bool ReservedSocketsWritable() { return access("/dev/socket", W_OK | X_OK) == 0; }

std::string ReservedSocketPath(const std::string& name) { return "/dev/socket/" + name; }

std::string UniqueSocketName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace sim
}  // namespace kova
