/*
 * Records log lines in one process-wide Sink while a capture is alive and passes them to liblog's
 * stderr logger otherwise. LogCapture and LogGate hold no state of their own: both work on the
 * Sink under its mutex. A logging thread enters CapturingLogger, may block in PassGate until
 * OpenGate runs, then appends its line and wakes the waiting tests through the one condition
 * variable. The capture has to exist before a gate is made.
 */
#include "tests/support/log_capture.h"

#include <android-base/no_destructor.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace kova {
namespace test {
namespace {

struct Sink {
  std::mutex mu;
  // Signalled when a line is recorded, a thread is held or a gate opens.
  std::condition_variable changed;
  bool active = false;         // guarded by mu
  std::vector<LogLine> lines;  // guarded by mu
  // Needs no guard: it is written once, before the logger that reads it is installed.
  bool echo = false;
  // The lines that the live gate holds; empty while no gate is closed.
  std::function<bool(const LogLine&)> holds;  // guarded by mu
  // Kept apart from `holds`, which Open() empties while the gate object still lives; a second gate
  // is refused until the first is destroyed.
  bool gateAlive = false;                     // guarded by mu
  // Counts the openings of gates; a held thread waits for it to change.
  uint64_t openings = 0;  // guarded by mu
  size_t held = 0;        // guarded by mu
};

Sink& GetSink() {
  static android::base::NoDestructor<Sink> sink;  // detached threads may still log at exit
  return *sink;
}

// REQUIRES: sink.mu held by `lock`. Blocks while a closed gate holds `line`.
void PassGate(Sink& sink, std::unique_lock<std::mutex>& lock, const LogLine& line) {
  if (!sink.holds || !sink.holds(line)) return;
  // A held thread waits for the number to change, not for `holds` to be empty. If it blocks at 3,
  // the gate opens (4) and a new gate closes before it wakes, it still sees 4 and goes on.
  const uint64_t opening = sink.openings;
  ++sink.held;
  // Wakes WaitForHeld, which shares this condition variable with the held threads.
  sink.changed.notify_all();
  // The wait releases the mutex, so other threads can log and the test can open the gate
  // meanwhile.
  sink.changed.wait(lock, [&] { return sink.openings != opening; });
  --sink.held;
}

// REQUIRES: sink.mu held. Lets the held threads go on.
void OpenGate(Sink& sink) {
  sink.holds = nullptr;
  ++sink.openings;
  sink.changed.notify_all();
}

void CapturingLogger(const __android_logger_data* data, const char* message) {
  Sink& sink = GetSink();
  {
    // The inner scope ends the lock before the stderr logger runs, so a slow write there does not
    // block the other users of the sink.
    std::unique_lock<std::mutex> lock(sink.mu);
    if (sink.active) {
      // Copies the text, because the line outlives this call. A null tag becomes an empty one, as
      // a std::string must not be built from null.
      LogLine line{data->priority, data->tag != nullptr ? data->tag : "", message};
      PassGate(sink, lock, line);
      if (sink.active) {  // the capture may have ended while the line was held
        sink.lines.push_back(std::move(line));
        sink.changed.notify_all();
        if (!sink.echo) return;
      }
    }
  }
  __android_log_stderr_logger(data, message);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* echo = getenv("KOVA_TEST_ECHO_LOGS");
    GetSink().echo = echo != nullptr && echo[0] == '1';
    // Keeps liblog from dropping verbose and debug lines before they reach the logger.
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
  // Held threads need the mutex to go on, so they wake only after `active` is false, and their
  // lines go to stderr instead of the record.
  OpenGate(sink);  // no thread stays held past the capture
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
  // One snapshot serves both iterators; two calls of Lines() would give iterators into different
  // vectors.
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

// `done` runs with the sink's mutex held, first at once and then after each wake-up, so it must
// neither log nor call the capture: either would lock the same mutex again.
bool LogCapture::WaitFor(const std::function<bool(const std::vector<LogLine>&)>& done,
                         std::chrono::milliseconds timeout) const {
  Sink& sink = GetSink();
  std::unique_lock<std::mutex> lock(sink.mu);
  return sink.changed.wait_for(lock, timeout, [&] { return done(sink.lines); });
}

// Counts the whole record, so lines logged before the call count too, unless Clear() removed them.
bool LogCapture::WaitForLine(int priority, std::string_view tag, std::string_view message,
                             size_t times, std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<LogLine>& lines) {
        return static_cast<size_t>(
                   std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
                     return line.priority == priority && line.tag == tag && line.message == message;
                   })) >= times;
      },
      timeout);
}

LogGate::LogGate(const LogCapture& /*capture*/, std::function<bool(const LogLine&)> holds) {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  // The capture argument only reminds the caller of the order; the check itself reads the sink.
  if (!sink.active || sink.gateAlive) {
    fprintf(stderr, "LogGate: needs a live LogCapture and no other gate\n");
    abort();
  }
  sink.gateAlive = true;
  sink.holds = std::move(holds);
}

LogGate::~LogGate() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  OpenGate(sink);
  sink.gateAlive = false;
}

void LogGate::Open() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  OpenGate(sink);
}

size_t LogGate::Held() const {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  return sink.held;
}

// Tells that enough threads are blocked, not which lines they hold.
bool LogGate::WaitForHeld(size_t threads, std::chrono::milliseconds timeout) const {
  Sink& sink = GetSink();
  std::unique_lock<std::mutex> lock(sink.mu);
  return sink.changed.wait_for(lock, timeout, [&] { return sink.held >= threads; });
}

// The closure owns its copy of the text, so the condition may outlive the caller's string.
std::function<bool(const LogLine&)> MessageIs(std::string message) {
  return [message = std::move(message)](const LogLine& line) { return line.message == message; };
}

std::function<bool(const LogLine&)> MessageContains(std::string text) {
  return [text = std::move(text)](const LogLine& line) {
    return line.message.find(text) != std::string::npos;
  };
}

}  // namespace test
}  // namespace kova
