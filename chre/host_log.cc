/*
 * Writes one message to two outputs from a single argument list, and turns error numbers into text
 * that always ends up in the caller's buffer.
 */
#include "chre/host_log.h"

#include <cstdarg>
#include <cstring>

namespace android {
namespace chre {

void outputHostLog(int priority, FILE* stream, const char* format, const char* functionName,
                   unsigned int line, ...) {
  va_list args;
  va_start(args, line);
  va_list streamArgs;
  // The Android log call consumes args, so the stream needs its own copy, taken beforehand.
  va_copy(streamArgs, args);
  __android_log_vprint(priority, "CHRE", format, args);
  va_end(args);

  // Holds the stream across the separate writes so other threads' output cannot split the line.
  flockfile(stream);
  fprintf(stream, "%s:%u: ", functionName, line);
  vfprintf(stream, format, streamArgs);
  fputc('\n', stream);
  fflush(stream);
  funlockfile(stream);
  va_end(streamArgs);
}

const char* describeErrno(int error, char* buffer, size_t size) {
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error, buffer, size);
  if (text != buffer) {
    snprintf(buffer, size, "%s", text);
  }
  return buffer;
}

}  // namespace chre
}  // namespace android
