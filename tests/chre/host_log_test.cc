// outputHostLog writes the Android log line and the stream copy.
#include "chre/host_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/log_capture.h"

namespace {

using kova::testing::kChreTag;
using kova::testing::LogCapture;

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
  android::chre::outputHostLog(ANDROID_LOG_WARN, stream, "value %d of %s", "doConnect", 42u, 7, "x");
  EXPECT_TRUE(logs.Has(ANDROID_LOG_WARN, kChreTag, "value 7 of x"));
  EXPECT_EQ(ReadAll(stream), "doConnect:42: value 7 of x\n");
  fclose(stream);
}

TEST(OutputHostLogTest, SystemCallFormEndsInTwoNewlines) {
  LogCapture logs;
  LOG_ERROR("Poll error", EBADF);
  char text[64];
  const std::string expected =
      std::string("Poll error: ") + android::chre::describeErrno(EBADF, text, sizeof text) + " (9)\n";
  EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kChreTag, expected));
}

}  // namespace
