#include "tools/kova-sim/log_sink.h"

#include <android/log.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "port/mutex.h"
#include "sim/text/priority_letter.h"

namespace kova {
namespace simdevice {
namespace {

// Set once by Install() before any logger call; read-only afterwards.
FILE* sink_stream = nullptr;
LogSink::Listeners* sink_listeners = nullptr;
// Set by the first write that fails; no line is written after it.
std::atomic<bool> sink_failed{false};

// The tag of the HAL client's watchdog message, its only fatal one.
constexpr const char* kWatchdogTag = "CHRE.HAL.CLIENT";

using text::PriorityLetter;

// The line of `message` for the logging thread, now.
std::string LineNow(int priority, const std::string& tag, const char* message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return LogSink::Format(local, now.tv_nsec / 1000000, getpid(), gettid(), priority, tag, message);
}

// Serialises the lines of every logging thread. The stream's own lock
// (flockfile) does the same for any other writer of the stream, but the
// thread sanitizer cannot see it.
port::Mutex& WriteMutex() {
  static port::Mutex mutex;
  return mutex;
}

// Writes one whole line; false, with errno set, when the stream refused it.
bool WriteLine(const std::string& line) {
  port::MutexLock lock(&WriteMutex());
  flockfile(sink_stream);
  errno = 0;
  const bool written = fwrite_unlocked(line.data(), 1, line.size(), sink_stream) == line.size() &&
                       fputc_unlocked('\n', sink_stream) != EOF &&
                       fflush_unlocked(sink_stream) == 0;
  funlockfile(sink_stream);
  return written;
}

void Write(int priority, const std::string& tag, const char* message) {
  if (sink_stream == nullptr || sink_failed.load()) return;
  if (WriteLine(LineNow(priority, tag, message))) return;
  const int error = errno != 0 ? errno : EIO;
  if (sink_failed.exchange(true)) return;
  char buffer[128];
  const std::string reason = strerror_r(error, buffer, sizeof(buffer));
  if (sink_listeners != nullptr && sink_listeners->writeFailed) sink_listeners->writeFailed(reason);
}

void SinkLogger(const __android_logger_data* data, const char* message) {
  const std::string tag = data->tag != nullptr ? data->tag : "";
  Write(data->priority, tag, message);
  if (sink_listeners == nullptr) return;
  if (const auto reason = engine::AtomAccounting::DropReasonOf(tag, message)) {
    if (sink_listeners->dropped) sink_listeners->dropped(*reason);
  } else if (data->priority == ANDROID_LOG_FATAL && tag == kWatchdogTag) {
    if (sink_listeners->watchdog) sink_listeners->watchdog(message);
  }
}

}  // namespace

std::string LogSink::Format(const std::tm& local, long milliseconds, pid_t pid, pid_t tid,
                            int priority, const std::string& tag, const std::string& message) {
  char time[32];
  const size_t length = strftime(time, sizeof(time), "%m-%d %H:%M:%S", &local);
  char ids[64];
  snprintf(ids, sizeof(ids), ".%03ld %5d %5d %c ", milliseconds, static_cast<int>(pid),
           static_cast<int>(tid), PriorityLetter(priority));
  std::string padded = tag;
  if (padded.size() < 8) padded.resize(8, ' ');
  const std::string prefix = std::string(time, length) + ids + padded + ": ";
  std::string lines;
  size_t begin = 0;
  do {
    const size_t end = message.find('\n', begin);
    const std::string part =
        message.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!lines.empty()) lines += '\n';
    lines += prefix + part;
    begin = end == std::string::npos ? message.size() + 1 : end + 1;
  } while (begin < message.size());
  return lines;
}

void LogSink::Install(FILE* stream, Listeners listeners) {
  sink_stream = stream;
  // Lives as long as the process: the library's threads log until it ends.
  sink_listeners = new Listeners(std::move(listeners));
  tzset();
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  __android_log_set_logger(SinkLogger);
}

}  // namespace simdevice
}  // namespace kova
