// Captures what the code under test writes to the Android log.
//
// The first LogCapture installs one process-wide logger with
// __android_log_set_logger (liblog's logger pointer is not safe to swap while
// other threads log, so it is installed once and never swapped again). While a
// LogCapture is alive, every line is recorded in it; before and after, lines
// go to liblog's stderr logger, as they did before. At most one LogCapture is
// alive at a time. Set KOVA_TEST_ECHO_LOGS=1 to see captured lines on stderr.
//
// A LogGate makes the logger a slow sink, as a full pipe on stderr is: a
// thread that logs a chosen line stays inside its log call until the test
// opens the gate, so a test can show what else waits for that write.
//
// Safe to use from any thread; the waits are bounded.
#pragma once

#include <android/log.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {
namespace test {

struct LogLine {
  int priority;
  std::string tag;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // Lines of one tag, in order.
  std::vector<std::string> Messages(std::string_view tag) const;
  // Number of lines with exactly this priority, tag and message.
  size_t Count(int priority, std::string_view tag, std::string_view message) const;
  bool Has(int priority, std::string_view tag, std::string_view message) const {
    return Count(priority, tag, message) > 0;
  }
  // Number of lines whose message contains `text`, of any priority and tag.
  size_t CountContaining(std::string_view text) const;
  void Clear();

  // Waits until `done(lines)` holds; false on time-out.
  bool WaitFor(const std::function<bool(const std::vector<LogLine>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the line has been logged at least `times` times.
  bool WaitForLine(int priority, std::string_view tag, std::string_view message, size_t times = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

// Holds chosen lines inside their log call, for its scope. While the gate is
// closed, a thread that logs a line for which `holds(line)` is true blocks in
// __android_log_print (or whichever liblog call it made) until Open(); its
// line is recorded in the capture only then, as a write completes. Other
// lines pass as usual. `holds` runs on the logging thread with the capture's
// lock held, so it must not call the capture.
//
// Needs a live LogCapture, which must outlive the gate; at most one gate is
// alive at a time. The destructor opens the gate: declare the gate after the
// threads that it may hold (so that it is destroyed, and they are let go,
// before they are joined). Safe from any thread.
class LogGate {
 public:
  LogGate(const LogCapture& capture, std::function<bool(const LogLine&)> holds);
  ~LogGate();
  LogGate(const LogGate&) = delete;
  LogGate& operator=(const LogGate&) = delete;

  // Lets every held thread go on and holds no more lines. Idempotent.
  void Open();
  // Threads held in their log call now.
  size_t Held() const;
  // Waits until at least `threads` threads are held; false on time-out.
  bool WaitForHeld(size_t threads = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

// Gate conditions: a line with exactly this message, or one that contains
// `text`.
std::function<bool(const LogLine&)> MessageIs(std::string message);
std::function<bool(const LogLine&)> MessageContains(std::string text);

// Tags used by the code under test.
inline constexpr char kKovaTag[] = "kova-nanoapp-clients";
inline constexpr char kChreTag[] = "CHRE";

}  // namespace test
}  // namespace kova
