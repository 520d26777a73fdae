// PriorityLetter: the letter of an Android log priority as logcat prints it
// (V, D, I, W, E, F; '?' for any other value). Header only, so that every
// program may use it whatever it links. A plain function; any thread.
#pragma once

#include <android/log.h>

namespace kova {
namespace text {

inline char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE:
      return 'V';
    case ANDROID_LOG_DEBUG:
      return 'D';
    case ANDROID_LOG_INFO:
      return 'I';
    case ANDROID_LOG_WARN:
      return 'W';
    case ANDROID_LOG_ERROR:
      return 'E';
    case ANDROID_LOG_FATAL:
      return 'F';
    default:
      return '?';
  }
}

}  // namespace text
}  // namespace kova
