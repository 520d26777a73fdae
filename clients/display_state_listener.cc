#include "clients/display_state_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/kova_log.h"

namespace {

constexpr size_t kStateBufferSize = 50;
// Without a wake-up descriptor the thread looks at the stop flag this often
// (and tries again to create the descriptor).
constexpr int kStopCheckIntervalMs = 250;
constexpr char kPollingThreadName[] = "kova_display";
// Poll results that, without POLLPRI, say the descriptor is of no more use:
// each of them is reported again at once by every further poll.
constexpr short kFileLostEvents = POLLERR | POLLHUP | POLLNVAL;

}  // namespace

DisplayStateListener::DisplayStateListener() : DisplayStateListener(kDisplayStatePath) {}

DisplayStateListener::DisplayStateListener(std::string state_path, kova::Clock* clock)
    : state_path_(std::move(state_path)), clock_(clock) {}

DisplayStateListener::~DisplayStateListener() { stopDisplayStatePolling(); }

std::chrono::milliseconds DisplayStateListener::nextReopenDelay(std::chrono::milliseconds delay) {
  return std::min(delay * 2, kReopenMaxDelay);
}

int DisplayStateListener::startDisplayStatePolling() {
  if (polling_thread_.joinable() || stop_polling_) return 0;
  return polling_thread_.Start(kPollingThreadName, [this] { displayStatePollingThread(); });
}

void DisplayStateListener::stopDisplayStatePolling() {
  stop_polling_ = true;
  {
    // The polling thread publishes its descriptor under the lock and only
    // then tests the flag, and it tests the flag under the lock before it
    // waits to retry, so either this wake-up reaches it or the thread sees
    // the flag before it waits.
    port::MutexLock lock(&wake_mutex_);
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      // Cannot fail short of a full counter, which never holds 2^64 - 2.
      (void)!write(wake_fd_, &one, sizeof one);
    }
    stop_requested_.SignalAll();
  }
  if (polling_thread_.joinable()) polling_thread_.Join();
}

int DisplayStateListener::createWakeFd(bool quiet) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    if (!quiet) KOVA_LOGE("Failed to create the display polling wake-up descriptor (%d)", errno);
    return -1;
  }
  port::MutexLock lock(&wake_mutex_);
  wake_fd_ = fd;
  return fd;
}

void DisplayStateListener::closeWakeFd() {
  port::MutexLock lock(&wake_mutex_);
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

void DisplayStateListener::displayStatePollingThread() {
  PollingRun run;
  std::chrono::milliseconds delay = kReopenInitialDelay;
  while (!stop_polling_) {
    const int fd = openStateFile(&run);
    if (fd >= 0) watchStateFile(fd, &run);
    if (run.changeRead) delay = kReopenInitialDelay;
    run.changeRead = false;
    if (!waitBeforeRetry(delay)) break;
    delay = nextReopenDelay(delay);
  }
  closeWakeFd();
}

int DisplayStateListener::openStateFile(PollingRun* run) {
  const int fd = open(state_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && !run->quiet) {
    KOVA_LOGE("Fail to open file. errno = %d.", errno);
    run->quiet = true;
  }
  return fd;
}

void DisplayStateListener::watchStateFile(int fd, PollingRun* run) {
  if (!readStateFile(fd, run->quiet)) {
    noteFileGone(run, 0);
    close(fd);
    return;
  }
  run->quiet = false;
  pollStateFile(fd, run);
}

void DisplayStateListener::pollStateFile(int fd, PollingRun* run) {
  std::chrono::milliseconds poll_retry_delay = kReopenInitialDelay;
  bool poll_failure_logged = false;
  for (;;) {
    if (run->wakeFd < 0) {
      run->wakeFd = createWakeFd(run->wakeFdFailureLogged);
      run->wakeFdFailureLogged = true;
    }
    // After the wake-up descriptor is published: see stopDisplayStatePolling.
    if (stop_polling_) break;
    pollfd fds[2] = {
        {fd, POLLPRI, 0},
        {run->wakeFd, POLLIN, 0},
    };
    const bool can_wake = run->wakeFd >= 0;
    const int ready = poll(fds, can_wake ? 2 : 1, can_wake ? -1 : kStopCheckIntervalMs);
    if (stop_polling_) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Says nothing about the file: the same one is polled again later.
      if (!poll_failure_logged) KOVA_LOGE("Failed to poll file (%d)", errno);
      poll_failure_logged = true;
      if (!waitBeforeRetry(poll_retry_delay)) break;
      poll_retry_delay = nextReopenDelay(poll_retry_delay);
      continue;
    }
    poll_retry_delay = kReopenInitialDelay;
    poll_failure_logged = false;
    const short events = fds[0].revents;
    if ((events & POLLNVAL) != 0) {
      // Not open (any more): nothing to close, and the number may be
      // someone else's by now.
      noteFileGone(run, events);
      return;
    }
    if ((events & POLLPRI) != 0) {
      if (!readStateFile(fd, false)) {
        noteFileGone(run, 0);
        break;
      }
      run->changeRead = true;
    } else if ((events & kFileLostEvents) != 0) {
      noteFileGone(run, events);
      break;
    }
  }
  close(fd);
}

void DisplayStateListener::noteFileGone(PollingRun* run, short poll_events) {
  if (!run->quiet) {
    if (poll_events != 0) {
      KOVA_LOGW("Display state file is gone (poll events 0x%x); reopening it with back-off",
                static_cast<unsigned>(poll_events) & 0xFFFFu);
    } else {
      KOVA_LOGW("Display state file is gone; reopening it with back-off");
    }
  }
  run->quiet = true;
}

bool DisplayStateListener::waitBeforeRetry(std::chrono::milliseconds delay) {
  if (stop_polling_) return false;
  port::MutexLock lock(&wake_mutex_);
  return !clock_->WaitFor(&stop_requested_, &wake_mutex_, delay,
                          [&] { return stop_polling_.load(); });
}

bool DisplayStateListener::readDisplayStateFile(int fd) { return readStateFile(fd, false); }

bool DisplayStateListener::readStateFile(int fd, bool quiet) {
  if (lseek(fd, 0, SEEK_SET) < 0) {
    if (!quiet) KOVA_LOGE("Failed to seek file (%d)", errno);
    return false;
  }
  char buffer[kStateBufferSize] = {};
  const ssize_t bytes_read = read(fd, buffer, sizeof buffer);
  if (bytes_read < 0) {
    if (!quiet) KOVA_LOGE("Failed to read file (%d)", errno);
    return false;
  }
  buffer[std::min(static_cast<size_t>(bytes_read), kStateBufferSize - 1)] = '\0';
  // A file that failed before is back: said before the owner hears its state.
  if (quiet) KOVA_LOGI("Display state file is readable again");
  parseDisplayState(std::string(buffer));
  return true;
}

void DisplayStateListener::parseDisplayState(const std::string& content) {
  if (content.size() < 2) {
    onDisplayStateChange(OFF);
  } else if (content.find("On") != std::string::npos) {
    onDisplayStateChange(ON);
  } else if (content.find("LP") != std::string::npos) {
    onDisplayStateChange(LP);
  } else {
    onDisplayStateChange(OFF);
  }
}
