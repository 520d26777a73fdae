// outputHostLog writes the Android log line and the stream copy; the logging
// macros send errors to standard error and everything else to standard output.
#include "chre/host_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/chre/stream_capture.h"
#include "tests/support/log_capture.h"

namespace {

using kova::test::kChreTag;
using kova::test::LogCapture;

// Writing leaves the position at the end of the stream, so the rewind comes first; C also requires
// a repositioning call between writing and reading the same stream. The file stays open, and the
// caller closes it.
std::string ReadAll(FILE* file) {
  std::string text;
  rewind(file);
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(OutputHostLogTest, WritesAndroidLogAndStreamLine) {
  LogCapture logs;
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  // The function name and 42 take the place of a real call site, while 7 and "x" fill the format.
  // Only the stream copy gets the "doConnect:42: " prefix and the closing newline; the Android
  // line is the bare message.
  android::chre::outputHostLog(ANDROID_LOG_WARN, stream, "value %d of %s", "doConnect", 42u, 7,
                               "x");
  EXPECT_TRUE(logs.Has(ANDROID_LOG_WARN, kChreTag, "value 7 of x"));
  EXPECT_EQ(ReadAll(stream), "doConnect:42: value 7 of x\n");
  fclose(stream);
}

TEST(OutputHostLogTest, SystemCallFormEndsInTwoNewlines) {
  LogCapture logs;
  // The message itself already ends in a newline after the errno number, so the Android log entry
  // is expected to contain it.
  LOG_ERROR("Poll error", EBADF);
  char text[64];
  const std::string expected = std::string("Poll error: ") +
                               android::chre::describeErrno(EBADF, text, sizeof text) + " (9)\n";
  EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kChreTag, expected));
}

// Each macro logs one line and returns the source line it logged from.
struct MacroCase {
  const char* macro;
  int priority;
  bool toStandardError;
  std::function<unsigned()> log;
};

TEST(OutputHostLogTest, ErrorsGoToStandardErrorAndTheRestToStandardOutput) {
  // Each macro and its __LINE__ on one line: the stream line names it.
  // clang-format off
  const MacroCase cases[] = {
      {"LOGE", ANDROID_LOG_ERROR, true, [] { LOGE("level %s", "x"); return __LINE__; }},
      {"LOGW", ANDROID_LOG_WARN, false, [] { LOGW("level %s", "x"); return __LINE__; }},
      {"LOGI", ANDROID_LOG_INFO, false, [] { LOGI("level %s", "x"); return __LINE__; }},
      {"LOGD", ANDROID_LOG_DEBUG, false, [] { LOGD("level %s", "x"); return __LINE__; }},
  };
  // clang-format on
  for (const MacroCase& c : cases) {
    SCOPED_TRACE(c.macro);
    LogCapture logs;
    kova::test::StreamCapture out(stdout);
    kova::test::StreamCapture err(stderr);
    // Both captures have to be in place before the macro runs, and both are finished before the
    // first check, so the compared texts hold only what the macro wrote.
    const unsigned line = c.log();
    const std::string errText = err.Finish();
    const std::string outText = out.Finish();
    // The macros run inside a lambda, where the function name is "operator()".
    const std::string expected = "operator():" + std::to_string(line) + ": level x\n";
    EXPECT_EQ(c.toStandardError ? errText : outText, expected);
    EXPECT_EQ(c.toStandardError ? outText : errText, "");
    EXPECT_EQ(logs.Lines().size(), 1u);
    EXPECT_TRUE(logs.Has(c.priority, kChreTag, "level x"));
  }
}

TEST(OutputHostLogTest, SystemCallFormOnStandardErrorEndsInAnEmptyLine) {
  LogCapture logs;
  kova::test::StreamCapture out(stdout);
  kova::test::StreamCapture err(stderr);
  // LOG_ERROR has to stay on the very next line, or the expected line number no longer matches.
  const unsigned line = __LINE__ + 1;
  LOG_ERROR("Poll error", EBADF);
  const std::string errText = err.Finish();
  const std::string outText = out.Finish();
  char text[64];
  // GoogleTest turns the test into a method called TestBody, hence the prefix. The first newline
  // belongs to the message and the second ends the stream line.
  EXPECT_EQ(errText, "TestBody:" + std::to_string(line) + ": Poll error: " +
                         android::chre::describeErrno(EBADF, text, sizeof text) + " (9)\n\n");
  EXPECT_EQ(outText, "");
}

}  // namespace
