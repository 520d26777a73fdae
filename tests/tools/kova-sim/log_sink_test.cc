// The simulated device's log lines, as logcat's threadtime format prints
// them: date, time to the millisecond, process and thread ID, priority, the
// tag (padded to 8) and the message, one line per line of the message.
#include "tools/kova-sim/log_sink.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace simdevice {
namespace {

std::tm At(int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(LogSinkTest, FormatsAsLogcat) {
  const struct {
    std::tm time;
    long ms;
    pid_t pid;
    pid_t tid;
    int priority;
    const char* tag;
    const char* message;
    const char* line;
  } cases[] = {
      {At(12, 25, 3, 23, 48), 123, 1234, 1240, ANDROID_LOG_INFO, "kova-nanoapp-clients", "text",
       "12-25 03:23:48.123  1234  1240 I kova-nanoapp-clients: text"},
      {At(1, 2, 0, 0, 0), 7, 5, 123456, ANDROID_LOG_DEBUG, "CHRE", "Successfully (re)connected",
       "01-02 00:00:00.007     5 123456 D CHRE    : Successfully (re)connected"},
      {At(7, 31, 23, 59, 59), 999, 42, 43, ANDROID_LOG_ERROR, "CHRE", "a: b (32)",
       "07-31 23:59:59.999    42    43 E CHRE    : a: b (32)"},
      {At(3, 4, 5, 6, 7), 0, 1, 2, ANDROID_LOG_WARN, "", "",
       "03-04 05:06:07.000     1     2 W         : "},
      {At(3, 4, 5, 6, 7), 10, 1, 2, ANDROID_LOG_FATAL, "CHRE.HAL.CLIENT", "fatal",
       "03-04 05:06:07.010     1     2 F CHRE.HAL.CLIENT: fatal"},
      {At(3, 4, 5, 6, 7), 10, 1, 2, ANDROID_LOG_VERBOSE, "12345678", "v",
       "03-04 05:06:07.010     1     2 V 12345678: v"},
      {At(3, 4, 5, 6, 7), 10, 1, 2, 42, "t", "odd priority",
       "03-04 05:06:07.010     1     2 ? t       : odd priority"},
      // A message of several lines: each with the prefix; a trailing newline
      // makes no empty line.
      {At(3, 4, 5, 6, 7), 10, 1, 2, ANDROID_LOG_ERROR, "CHRE", "Poll error: x (4)\n",
       "03-04 05:06:07.010     1     2 E CHRE    : Poll error: x (4)"},
      {At(3, 4, 5, 6, 7), 10, 1, 2, ANDROID_LOG_INFO, "T", "one\ntwo\n\nfour",
       "03-04 05:06:07.010     1     2 I T       : one\n"
       "03-04 05:06:07.010     1     2 I T       : two\n"
       "03-04 05:06:07.010     1     2 I T       : \n"
       "03-04 05:06:07.010     1     2 I T       : four"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogSink::Format(c.time, c.ms, c.pid, c.tid, c.priority, c.tag, c.message), c.line)
        << c.message;
  }
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
