#include "sim/private_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Writes `text` to the file /proc/self/`name`; false with errno set.
bool WriteProcSelf(const char* name, const std::string& text) {
  const std::string path = std::string("/proc/self/") + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t written = write(fd, text.data(), text.size());
  const int saved = errno;
  close(fd);
  errno = saved;
  return written == static_cast<ssize_t>(text.size());
}

// The number of threads of this process, or 0 when /proc does not say.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// For a process without root: a user namespace of its own, where its user
// and group are root, with a mount namespace that it owns. Its files keep
// their owner outside; the machine's files that it could not change before
// it cannot change now.
bool EnterUserNamespace(std::string* error) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    *error = Failure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    const int threads = ThreadCount();
    if (errno == EINVAL && threads > 1) {
      *error += " (the process already runs " + std::to_string(threads) + " threads)";
    }
    return false;
  }
  // The group map needs setgroups() denied first, as the process may not
  // drop supplementary groups that it holds outside.
  if (!WriteProcSelf("uid_map", "0 " + std::to_string(uid) + " 1\n")) {
    *error = Failure("writing /proc/self/uid_map");
    return false;
  }
  if (!WriteProcSelf("setgroups", "deny")) {
    *error = Failure("writing /proc/self/setgroups");
    return false;
  }
  if (!WriteProcSelf("gid_map", "0 " + std::to_string(gid) + " 1\n")) {
    *error = Failure("writing /proc/self/gid_map");
    return false;
  }
  return true;
}

// Makes `to` (a directory of the tmpfs now on /dev) show the entry `name`
// of `from`, the machine's /dev: directories and device nodes are bound
// (a node made in a user namespace would not open), links copied. (Binds
// ignore the file system type; it is named for memory checkers, as below.)
bool ShowDevEntry(const std::string& from, const std::string& to, const char* name,
                  std::string* error) {
  const std::string source = from + "/" + name;
  const std::string target = to + "/" + name;
  struct stat attributes {};
  if (lstat(source.c_str(), &attributes) != 0) return true;  // gone meanwhile
  if (S_ISLNK(attributes.st_mode)) {
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t length = readlink(source.c_str(), link.data(), PATH_MAX);
    if (length < 0 || symlink(std::string(link.data(), length).c_str(), target.c_str()) != 0) {
      *error = Failure(("copying the link /dev/" + std::string(name)).c_str());
      return false;
    }
    return true;
  }
  if (S_ISDIR(attributes.st_mode)) {
    if (mkdir(target.c_str(), attributes.st_mode & 07777) != 0) {
      *error = Failure(("creating /dev/" + std::string(name)).c_str());
      return false;
    }
  } else {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = Failure(("creating /dev/" + std::string(name)).c_str());
      return false;
    }
    close(fd);
  }
  if (mount(source.c_str(), target.c_str(), "none", MS_BIND | MS_REC, nullptr) != 0) {
    *error = Failure(("binding /dev/" + std::string(name)).c_str());
    return false;
  }
  return true;
}

// In a user namespace, where an overlay of /dev is refused (and would not
// open its device nodes): a tmpfs on /dev that shows every entry of the
// machine's but its /dev/socket, held meanwhile at `layer`/dev. On failure the machine's /dev
// is back in its place.
bool RebuildDev(const std::string& layer, std::string* error) {
  const std::string old_dev = layer + "/dev";
  if (mkdir(old_dev.c_str(), 0755) != 0 ||
      mount("/dev", old_dev.c_str(), "none", MS_BIND | MS_REC, nullptr) != 0) {
    *error = Failure("binding /dev aside");
    return false;
  }
  if (mount("kova-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
    *error = Failure("mounting tmpfs on /dev");
    return false;
  }
  DIR* entries = opendir(old_dev.c_str());
  if (entries == nullptr) {
    *error = Failure("reading /dev");
    umount2("/dev", MNT_DETACH);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = readdir(entries)) {
    // The machine's own /dev/socket, where there is one, stays out of
    // sight: the process's is made empty below.
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
        strcmp(entry->d_name, "socket") == 0) {
      continue;
    }
    if (!ShowDevEntry(old_dev, "/dev", entry->d_name, error)) {
      ok = false;
      break;
    }
  }
  closedir(entries);
  if (!ok) umount2("/dev", MNT_DETACH);
  return ok;
}

// As root: /dev overlaid with a writable layer in `layer`.
bool OverlayDev(const std::string& layer, std::string* error) {
  const std::string upper = layer + "/upper";
  const std::string work = layer + "/work";
  mkdir(upper.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  const std::string options = "lowerdir=/dev,upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", "/dev", "overlay", 0, options.c_str()) != 0) {
    *error = Failure("overlaying /dev");
    return false;
  }
  return true;
}

// Enters a mount namespace of its own (and, without root, a user namespace
// for it) with private mounts; false with `error` set.
bool EnterOwnMounts(std::string* error) {
  if (geteuid() != 0) {
    if (!EnterUserNamespace(error)) return false;
  } else if (unshare(CLONE_NEWNS) != 0) {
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
  return true;
}

// Mounts a /dev of this namespace's own, from a temporary layer: the
// machine's overlaid with `machine_root`, else rebuilt; false with `error`.
bool MakeOwnDev(bool machine_root, std::string* error) {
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
  const bool made = machine_root ? OverlayDev(layer, error) : RebuildDev(layer, error);
  // The temporary directory is only a mount point in this namespace; remove
  // the name so nothing is left behind in /tmp.
  umount2(layer, MNT_DETACH);
  rmdir(layer);
  return made;
}

}  // namespace

bool EnterPrivateDevSocket(std::string* error) {
  // Only the machine's root may overlay /dev; in any user namespace (its
  // own, or one that it was started in, as root there or not) the process
  // rebuilds /dev instead.
  const bool machine_root = HasMachineRoot();
  if (!EnterOwnMounts(error)) return false;
  if (!MakeOwnDev(machine_root, error)) return false;
  if (mkdir("/dev/socket", 0755) != 0 && errno != EEXIST) {
    *error = Failure("creating /dev/socket");
    return false;
  }
  dev_socket_private.store(true);
  return true;
}

bool InPrivateDevSocket() { return dev_socket_private.load(); }

bool HasMachineRoot() {
  if (geteuid() != 0) return false;
  // The initial user namespace maps every ID to itself.
  FILE* map = fopen("/proc/self/uid_map", "re");
  if (map == nullptr) return true;  // no /proc: no namespaces either
  unsigned inside = 0, outside = 0, count = 0;
  const bool identity = fscanf(map, "%u %u %u", &inside, &outside, &count) == 3 && inside == 0 &&
                        outside == 0 && count == 4294967295U;
  fclose(map);
  return identity;
}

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
