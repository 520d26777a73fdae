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
#include <utility>

#include "framework/kova_log.h"

namespace {

constexpr size_t kStateBufferSize = 50;
// Without a wake-up descriptor the thread looks at the stop flag this often.
constexpr int kStopCheckIntervalMs = 250;
constexpr char kPollingThreadName[] = "kova_display";

}  // namespace

DisplayStateListener::DisplayStateListener() : DisplayStateListener(kDisplayStatePath) {}

DisplayStateListener::DisplayStateListener(std::string state_path)
    : state_path_(std::move(state_path)) {}

DisplayStateListener::~DisplayStateListener() { stopDisplayStatePolling(); }

void DisplayStateListener::startDisplayStatePolling() {
  if (polling_thread_.joinable() || stop_polling_) return;
  polling_thread_ = std::thread(&DisplayStateListener::displayStatePollingThread, this);
}

void DisplayStateListener::stopDisplayStatePolling() {
  stop_polling_ = true;
  {
    // The polling thread publishes its descriptor under the lock and only
    // then tests the flag, so either this write reaches it or the thread
    // sees the flag before it waits.
    port::MutexLock lock(&wake_mutex_);
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      // Cannot fail short of a full counter, which never holds 2^64 - 2.
      (void)!write(wake_fd_, &one, sizeof one);
    }
  }
  if (polling_thread_.joinable()) polling_thread_.join();
}

int DisplayStateListener::createWakeFd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    KOVA_LOGE("Failed to create the display polling wake-up descriptor (%d)", errno);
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
  pthread_setname_np(pthread_self(), kPollingThreadName);
  const int fd = open(state_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KOVA_LOGE("Fail to open file. errno = %d.", errno);
    return;
  }
  const int wake_fd = createWakeFd();

  readDisplayStateFile(fd);

  pollfd fds[2] = {
      {fd, POLLPRI, 0},
      {wake_fd, POLLIN, 0},
  };
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  const int timeout_ms = wake_fd >= 0 ? -1 : kStopCheckIntervalMs;
  while (!stop_polling_) {
    const int ready = poll(fds, count, timeout_ms);
    if (stop_polling_) break;
    if (ready >= 1 && (fds[0].revents & POLLPRI) != 0) readDisplayStateFile(fd);
  }

  closeWakeFd();
  close(fd);
}

void DisplayStateListener::readDisplayStateFile(int fd) {
  if (lseek(fd, 0, SEEK_SET) < 0) {
    KOVA_LOGE("Failed to seek file (%d)", errno);
    return;
  }
  char buffer[kStateBufferSize] = {};
  const ssize_t bytes_read = read(fd, buffer, sizeof buffer);
  if (bytes_read < 0) {
    KOVA_LOGE("Failed to read file (%d)", errno);
    return;
  }
  buffer[std::min(static_cast<size_t>(bytes_read), kStateBufferSize - 1)] = '\0';
  parseDisplayState(std::string(buffer));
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
