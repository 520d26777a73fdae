#include "sim/fake_backlight.h"

#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kova {
namespace sim {
namespace {

constexpr fuse_ino_t kRootInode = FUSE_ROOT_ID;
constexpr fuse_ino_t kStateInode = 2;
// Sysfs attributes report one page whatever their text.
constexpr off_t kStateFileSize = 4096;
// What sysfs reports for every attribute, changed or not.
constexpr unsigned kAlwaysReady = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
constexpr unsigned kChanged = POLLPRI | POLLERR;
// Nothing in the tree ever changes, so the kernel may cache names and
// attributes for a while.
constexpr double kCacheSeconds = 1.0;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

std::string Failure(const std::string& what, int error) { return what + ": " + strerror(error); }

// Why /dev/fuse did not open, with its mode where that is why: a user can
// change it (udev makes it 0666 on most machines; without udev it is 0600).
std::string FuseOpenFailure(int error) {
  std::string reason = Failure("cannot open /dev/fuse", error);
  struct stat attributes {};
  if ((error == EACCES || error == EPERM) && stat("/dev/fuse", &attributes) == 0 &&
      (attributes.st_mode & 0006) != 0006) {
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", attributes.st_mode & 07777);
    reason += std::string(" (its mode ") + mode + " lets only its owner and group open it)";
  }
  return reason;
}

struct stat AttributesOf(fuse_ino_t inode) {
  struct stat attributes {};
  attributes.st_ino = inode;
  attributes.st_uid = getuid();
  attributes.st_gid = getgid();
  if (inode == kRootInode) {
    attributes.st_mode = S_IFDIR | 0755;
    attributes.st_nlink = 2;
  } else {
    attributes.st_mode = S_IFREG | 0444;
    attributes.st_nlink = 1;
    attributes.st_size = kStateFileSize;
  }
  return attributes;
}

}  // namespace

// The FUSE request handlers. libfuse calls them on the serving thread, one at
// a time; each one replies before it returns.
class FakeBacklight::Requests {
 public:
  static const fuse_lowlevel_ops& Table() {
    static const fuse_lowlevel_ops table = [] {
      fuse_lowlevel_ops ops{};
      ops.init = Init;
      ops.lookup = Lookup;
      ops.getattr = GetAttr;
      ops.open = Open;
      ops.read = Read;
      ops.release = Release;
      ops.readdir = ReadDir;
      ops.poll = Poll;
      return ops;
    }();
    return table;
  }

 private:
  static FakeBacklight* Self(fuse_req_t request) {
    return static_cast<FakeBacklight*>(fuse_req_userdata(request));
  }

  static void Init(void* userdata, fuse_conn_info* connection) {
    // Every request goes through the serving thread's plain reads.
    connection->want &= ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    auto* self = static_cast<FakeBacklight*>(userdata);
    port::MutexLock lock(&self->mutex_);
    self->initialized_ = true;
    self->changed_.SignalAll();
  }

  static void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    if (parent != kRootInode || strcmp(name, kStateFileName) != 0 ||
        !Self(request)->AllowLookup()) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = kStateInode;
    entry.attr = AttributesOf(kStateInode);
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    fuse_reply_entry(request, &entry);
  }

  static void GetAttr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    if (inode != kRootInode && inode != kStateInode) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    const struct stat attributes = AttributesOf(inode);
    fuse_reply_attr(request, &attributes, kCacheSeconds);
  }

  static void ReadDir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                      fuse_file_info*) {
    if (inode != kRootInode) {
      fuse_reply_err(request, ENOTDIR);
      return;
    }
    struct Entry {
      const char* name;
      fuse_ino_t inode;
    };
    static constexpr Entry kEntries[] = {
        {".", kRootInode}, {"..", kRootInode}, {kStateFileName, kStateInode}};
    bool registered;
    {
      FakeBacklight* self = Self(request);
      port::MutexLock lock(&self->mutex_);
      registered = self->registered_;
    }
    // The state file comes last, so leaving it out is a shorter table.
    const off_t count = sizeof(kEntries) / sizeof(kEntries[0]) - (registered ? 0 : 1);
    std::vector<char> buffer(size);
    size_t used = 0;
    for (off_t index = offset < 0 ? count : offset; index < count; ++index) {
      const struct stat attributes = AttributesOf(kEntries[index].inode);
      const size_t needed = fuse_add_direntry(request, buffer.data() + used, size - used,
                                              kEntries[index].name, &attributes, index + 1);
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
  }

  static void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    if (inode != kStateInode) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
      fuse_reply_err(request, EACCES);
      return;
    }
    FakeBacklight* self = Self(request);
    port::MutexLock lock(&self->mutex_);
    // The kernel may still know the name from before Unregister().
    if (!self->registered_) {
      ++self->counters_.refusedOpens;
      self->changed_.SignalAll();
      fuse_reply_err(request, ENOENT);
      return;
    }
    info->fh = self->next_file_handle_++;
    info->direct_io = 1;
    info->keep_cache = 0;
    info->noflush = 1;
    // A reply the kernel never gets (the open was interrupted) is never
    // released, so the file only counts once the reply is through.
    if (fuse_reply_open(request, info) == 0) {
      self->open_files_.emplace(info->fh, OpenFile{});
      ++self->counters_.openFiles;
      self->changed_.SignalAll();
    }
  }

  static void Read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                   fuse_file_info* info) {
    if (offset < 0) {
      fuse_reply_err(request, EINVAL);
      return;
    }
    FakeBacklight* self = Self(request);
    std::string served;
    {
      port::MutexLock lock(&self->mutex_);
      const auto file = self->open_files_.find(info->fh);
      if (file == self->open_files_.end()) {
        fuse_reply_err(request, EBADF);
        return;
      }
      if (file->second.dead) {
        ++self->counters_.deadReads;
        self->changed_.SignalAll();
        fuse_reply_err(request, ENODEV);
        return;
      }
      if (static_cast<uint64_t>(offset) < self->text_.size()) {
        served = self->text_.substr(static_cast<size_t>(offset), size);
      }
      file->second.seenGeneration = self->generation_;
      ++self->counters_.readsServed;
      self->changed_.SignalAll();
    }
    fuse_reply_buf(request, served.data(), served.size());
  }

  static void Release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    FakeBacklight* self = Self(request);
    {
      port::MutexLock lock(&self->mutex_);
      const auto file = self->open_files_.find(info->fh);
      if (file != self->open_files_.end()) {
        if (file->second.pollHandle != nullptr) fuse_pollhandle_destroy(file->second.pollHandle);
        self->open_files_.erase(file);
        --self->counters_.openFiles;
        self->changed_.SignalAll();
      }
    }
    fuse_reply_err(request, 0);
  }

  // The kernel asks on every poll() of the file, and again after each
  // notification. `handle` is set when a poller will sleep until notified.
  static void Poll(fuse_req_t request, fuse_ino_t, fuse_file_info* info, fuse_pollhandle* handle) {
    FakeBacklight* self = Self(request);
    unsigned events = kAlwaysReady;
    {
      port::MutexLock lock(&self->mutex_);
      const auto file = self->open_files_.find(info->fh);
      if (file == self->open_files_.end()) {
        if (handle != nullptr) fuse_pollhandle_destroy(handle);
        fuse_reply_err(request, EBADF);
        return;
      }
      if (handle != nullptr) {
        // SetState() notifies under the same lock, so a change made after
        // this point reaches the handle kept here.
        if (file->second.pollHandle != nullptr) fuse_pollhandle_destroy(file->second.pollHandle);
        file->second.pollHandle = handle;
      }
      if (file->second.dead) {
        events |= kChanged;
        ++self->counters_.deadPolls;
        self->changed_.SignalAll();
      } else if (file->second.seenGeneration != self->generation_) {
        events |= kChanged;
      } else if (handle != nullptr) {
        ++self->counters_.pollsArmed;
        self->changed_.SignalAll();
      }
    }
    fuse_reply_poll(request, events);
  }
};

FakeBacklight::FakeBacklight(std::string initial_text) : text_(std::move(initial_text)) {}

FakeBacklight::~FakeBacklight() { Unmount(); }

bool FakeBacklight::FuseAvailable(std::string* reason) {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *reason = FuseOpenFailure(errno);
    return false;
  }
  close(fd);
  return true;
}

bool FakeBacklight::Mount(const std::string& directory, std::string* error) {
  if (thread_.joinable()) {
    *error = "already mounted on " + directory_;
    return false;
  }
  struct stat attributes {};
  if (stat(directory.c_str(), &attributes) != 0 || !S_ISDIR(attributes.st_mode)) {
    *error = directory + " is not a directory";
    return false;
  }
  const int fuse_fd = MountFuse(directory, error);
  if (fuse_fd < 0) return false;
  if (!StartSession(directory, fuse_fd, error)) return false;
  directory_ = directory;
  thread_ = std::thread(&FakeBacklight::Serve, this);
  if (!WaitForHandshake()) {
    Unmount();
    *error = "no FUSE handshake from the kernel on " + directory;
    return false;
  }
  return true;
}

int FakeBacklight::MountFuse(const std::string& directory, std::string* error) {
  // Non-blocking, so that a request the kernel withdraws between the serving
  // thread's poll and its read cannot block the thread.
  const int fuse_fd = open("/dev/fuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fuse_fd < 0) {
    *error = FuseOpenFailure(errno);
    return -1;
  }
  // Mounted here rather than by libfuse, which may run mount helpers and
  // edit /etc/mtab.
  const std::string options = "fd=" + std::to_string(fuse_fd) +
                              ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                              ",group_id=" + std::to_string(getgid());
  if (mount("kova-backlight", directory.c_str(), "fuse.kova-backlight",
            MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0) {
    *error = Failure("mounting FUSE on " + directory, errno);
    close(fuse_fd);
    return -1;
  }
  return fuse_fd;
}

bool FakeBacklight::StartSession(const std::string& directory, int fuse_fd, std::string* error) {
  char program[] = "kova-backlight";
  char* arguments[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, arguments);
  session_ = fuse_session_new(&args, &Requests::Table(), sizeof(fuse_lowlevel_ops), this);
  fuse_opt_free_args(&args);
  // With "/dev/fd/N" libfuse takes the mounted descriptor as it is; from
  // here on fuse_session_destroy() closes it.
  if (session_ == nullptr ||
      fuse_session_mount(session_, ("/dev/fd/" + std::to_string(fuse_fd)).c_str()) != 0) {
    *error = "libfuse refused the session on " + directory;
    if (session_ != nullptr) fuse_session_destroy(session_);
    session_ = nullptr;
    umount2(directory.c_str(), MNT_DETACH);
    close(fuse_fd);
    return false;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    *error = Failure("eventfd", errno);
    umount2(directory.c_str(), MNT_DETACH);
    fuse_session_destroy(session_);
    session_ = nullptr;
    return false;
  }
  return true;
}

bool FakeBacklight::WaitForHandshake() {
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  port::MutexLock lock(&mutex_);
  return changed_.WaitUntil(&mutex_, deadline, [&]() REQUIRES(mutex_) { return initialized_; });
}

void FakeBacklight::Unmount() {
  if (!thread_.joinable()) return;
  // Detaching first takes the path away at once; open files keep the
  // connection until it ends below.
  umount2(directory_.c_str(), MNT_DETACH);
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
    // An eventfd write of 1 cannot fail while the counter is far from its
    // maximum; nothing else writes to it.
    abort();
  }
  thread_.join();
  DropOpenFiles();
  // Closing the device ends the connection: the kernel wakes every poller
  // (which then sees POLLERR) and fails every further request.
  fuse_session_destroy(session_);
  session_ = nullptr;
  close(wake_fd_);
  wake_fd_ = -1;
  directory_.clear();
}

void FakeBacklight::DropOpenFiles() {
  port::MutexLock lock(&mutex_);
  for (auto& [handle, file] : open_files_) {
    if (file.pollHandle != nullptr) fuse_pollhandle_destroy(file.pollHandle);
  }
  open_files_.clear();
  counters_.openFiles = 0;
  initialized_ = false;
  changed_.SignalAll();
}

void FakeBacklight::Serve() {
  const int fuse_fd = fuse_session_fd(session_);
  fuse_buf buffer{};
  pollfd fds[2] = {{fuse_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!fuse_session_exited(session_)) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    // POLLERR: the connection ended (the last open file of a detached mount
    // was closed).
    if ((fds[0].revents & POLLIN) == 0) break;
    const int result = fuse_session_receive_buf(session_, &buffer);
    if (result == -EINTR || result == -EAGAIN || result == -ENOENT) continue;
    if (result <= 0) break;
    fuse_session_process_buf(session_, &buffer);
  }
  free(buffer.mem);
}

void FakeBacklight::SetState(std::string text) {
  port::MutexLock lock(&mutex_);
  text_ = std::move(text);
  ++generation_;
  NotifyPollers();
}

void FakeBacklight::NotifyPollers() {
  // The kernel handles a notification without waiting for this process.
  for (auto& [handle, file] : open_files_) {
    if (file.pollHandle != nullptr) fuse_lowlevel_notify_poll(file.pollHandle);
  }
}

bool FakeBacklight::AllowLookup() {
  port::MutexLock lock(&mutex_);
  if (registered_) return true;
  ++counters_.refusedOpens;
  changed_.SignalAll();
  return false;
}

void FakeBacklight::Unregister() {
  {
    port::MutexLock lock(&mutex_);
    if (!registered_) return;
    registered_ = false;
    for (auto& [handle, file] : open_files_) file.dead = true;
    NotifyPollers();
  }
  // Outside the lock: the kernel may first wait for a lookup in progress,
  // which the serving thread answers under the lock.
  if (session_ != nullptr) {
    fuse_lowlevel_notify_inval_entry(session_, kRootInode, kStateFileName, strlen(kStateFileName));
  }
}

void FakeBacklight::Register() {
  port::MutexLock lock(&mutex_);
  registered_ = true;
}

std::string FakeBacklight::state() const {
  port::MutexLock lock(&mutex_);
  return text_;
}

FakeBacklight::Counters FakeBacklight::counters() const {
  port::MutexLock lock(&mutex_);
  return counters_;
}

bool FakeBacklight::WaitFor(const std::function<bool(const Counters&)>& done,
                            std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mutex_);
  return changed_.WaitUntil(&mutex_, deadline, [&]() REQUIRES(mutex_) { return done(counters_); });
}

}  // namespace sim
}  // namespace kova
