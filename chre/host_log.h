// The log function of the CHRE connectivity and protocol classes.
//
// outputHostLog writes each message twice: to the Android log under the tag
// "CHRE", and as a line "function:line: message" on the given stream, which is
// flushed at once. Callers pass stderr for errors and stdout otherwise; the
// LOG* macros below do that and fill in the function name and line.
// Safe to call from any thread; each stream line is written whole.
#pragma once

#include <android/log.h>

#include <cstdio>

namespace android {
namespace chre {

void outputHostLog(int priority, FILE* stream, const char* format, const char* functionName,
                   unsigned int line, ...) __attribute__((format(printf, 3, 6)));

// The system's description of `error`, rendered into `buffer`.
const char* describeErrno(int error, char* buffer, size_t size);

}  // namespace chre
}  // namespace android

#define CHRE_HOST_LOG(priority, stream, format, ...) \
  ::android::chre::outputHostLog(priority, stream, format, __func__, __LINE__, ##__VA_ARGS__)

#define LOGE(format, ...) CHRE_HOST_LOG(ANDROID_LOG_ERROR, stderr, format, ##__VA_ARGS__)
#define LOGW(format, ...) CHRE_HOST_LOG(ANDROID_LOG_WARN, stdout, format, ##__VA_ARGS__)
#define LOGI(format, ...) CHRE_HOST_LOG(ANDROID_LOG_INFO, stdout, format, ##__VA_ARGS__)
#define LOGD(format, ...) CHRE_HOST_LOG(ANDROID_LOG_DEBUG, stdout, format, ##__VA_ARGS__)

// The system-call form: "message: description (errno)" and a newline of its own.
#define LOG_ERROR(message, error)                                                                  \
  do {                                                                                             \
    const int chreLogErrno = (error);                                                              \
    char chreLogErrnoText[64];                                                                     \
    LOGE("%s: %s (%d)\n", message,                                                                 \
         ::android::chre::describeErrno(chreLogErrno, chreLogErrnoText, sizeof(chreLogErrnoText)), \
         chreLogErrno);                                                                            \
  } while (0)
