#include "tests/support/log_capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kova {
namespace testing {
namespace {

struct Sink {
  std::mutex mu;
  std::condition_variable changed;
  bool active = false;  // guarded by mu
  std::vector<LogLine> lines;  // guarded by mu
  bool echo = false;
};

Sink& GetSink() {
  static auto* sink = new Sink;  // never destroyed: detached threads may still log at exit
  return *sink;
}

void CapturingLogger(const __android_logger_data* data, const char* message) {
  Sink& sink = GetSink();
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    if (sink.active) {
      sink.lines.push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
      sink.changed.notify_all();
      if (!sink.echo) return;
    }
  }
  __android_log_stderr_logger(data, message);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* echo = getenv("KOVA_TEST_ECHO_LOGS");
    GetSink().echo = echo != nullptr && echo[0] == '1';
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(CapturingLogger);
  });
}

}  // namespace

LogCapture::LogCapture() {
  InstallOnce();
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  if (sink.active) {
    fprintf(stderr, "LogCapture: only one capture may be alive at a time\n");
    abort();
  }
  sink.active = true;
  sink.lines.clear();
}

LogCapture::~LogCapture() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  sink.active = false;
  sink.lines.clear();
}

std::vector<LogLine> LogCapture::Lines() const {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  return sink.lines;
}

std::vector<std::string> LogCapture::Messages(std::string_view tag) const {
  std::vector<std::string> result;
  for (const LogLine& line : Lines()) {
    if (line.tag == tag) result.push_back(line.message);
  }
  return result;
}

size_t LogCapture::Count(int priority, std::string_view tag, std::string_view message) const {
  const std::vector<LogLine> lines = Lines();
  return std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
    return line.priority == priority && line.tag == tag && line.message == message;
  });
}

size_t LogCapture::CountContaining(std::string_view text) const {
  const std::vector<LogLine> lines = Lines();
  return std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
    return line.message.find(text) != std::string::npos;
  });
}

void LogCapture::Clear() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  sink.lines.clear();
}

bool LogCapture::WaitFor(const std::function<bool(const std::vector<LogLine>&)>& done,
                         std::chrono::milliseconds timeout) const {
  Sink& sink = GetSink();
  std::unique_lock<std::mutex> lock(sink.mu);
  return sink.changed.wait_for(lock, timeout, [&] { return done(sink.lines); });
}

bool LogCapture::WaitForLine(int priority, std::string_view tag, std::string_view message,
                             size_t times, std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<LogLine>& lines) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
                 return line.priority == priority && line.tag == tag && line.message == message;
               })) >= times;
      },
      timeout);
}

}  // namespace testing
}  // namespace kova
