// LogRecorder: the Android logger of a fuzz target. It keeps the lines that
// the code under test logs since the last Take(), so that a target can check
// each input's lines, and otherwise throws them away: nothing reaches the
// terminal unless KOVA_FUZZ_LOGS=1, which also echoes every line on stderr.
//
// A class of statics. Install() once, first thing in LLVMFuzzerInitialize
// (liblog's logger must not be swapped while other threads log); from then on
// every thread's lines are recorded. At most kMaxLines are kept between two
// Take() calls, the rest only counted, so a flood cannot grow memory. Safe to
// call from any thread.
#pragma once

#include <android-base/no_destructor.h>
#include <android/log.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace fuzz {

struct LogLine {
  int priority;
  std::string tag;
  std::string message;
};

class LogRecorder {
 public:
  static constexpr size_t kMaxLines = 64;

  struct Taken {
    std::vector<LogLine> lines;
    size_t dropped = 0;  // lines beyond kMaxLines
  };

  LogRecorder() = delete;

  static void Install() {
    State& state = Get();
    const char* echo = getenv("KOVA_FUZZ_LOGS");
    state.echo = echo != nullptr && echo[0] == '1';
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(&LogRecorder::Record);
  }

  // The lines since the last call; the record starts again empty.
  static Taken Take() {
    State& state = Get();
    Taken taken;
    port::MutexLock lock(&state.mu);
    taken.lines.swap(state.lines);
    taken.dropped = std::exchange(state.dropped, 0);
    return taken;
  }

 private:
  struct State {
    port::Mutex mu;
    std::vector<LogLine> lines GUARDED_BY(mu);
    size_t dropped GUARDED_BY(mu) = 0;
    bool echo = false;  // set before the logger is installed
  };

  // Never destroyed: detached threads may still log while the process exits.
  static State& Get() {
    static android::base::NoDestructor<State> state;
    return *state;
  }

  static void Record(const __android_logger_data* data, const char* message) {
    State& state = Get();
    {
      port::MutexLock lock(&state.mu);
      if (state.lines.size() < kMaxLines) {
        state.lines.push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
      } else {
        ++state.dropped;
      }
    }
    if (state.echo) __android_log_stderr_logger(data, message);
  }
};

// Checks that `taken` holds exactly `expected`, in order (priority, tag and
// text of each line).
inline void CheckLines(const LogRecorder::Taken& taken, const std::vector<LogLine>& expected) {
  KOVA_FUZZ_CHECK(taken.dropped == 0);
  KOVA_FUZZ_CHECK(taken.lines.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    KOVA_FUZZ_CHECK(taken.lines[i].priority == expected[i].priority);
    KOVA_FUZZ_CHECK(taken.lines[i].tag == expected[i].tag);
    KOVA_FUZZ_CHECK(taken.lines[i].message == expected[i].message);
  }
}

}  // namespace fuzz
}  // namespace kova
