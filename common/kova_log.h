// Logging of the library's own classes (framework, feature clients, reporter):
// the Android log under the tag "kova-nanoapp-clients". Safe from any thread.
//
// common/ holds what every layer of the library shares and what itself uses
// no other part of the library: this log and the little-endian reader.
#pragma once

#include <android/log.h>

namespace kova {
inline constexpr char kLogTag[] = "kova-nanoapp-clients";
}  // namespace kova

#define KOVA_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, ::kova::kLogTag, __VA_ARGS__)
#define KOVA_LOGW(...) __android_log_print(ANDROID_LOG_WARN, ::kova::kLogTag, __VA_ARGS__)
#define KOVA_LOGI(...) __android_log_print(ANDROID_LOG_INFO, ::kova::kLogTag, __VA_ARGS__)
#define KOVA_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, ::kova::kLogTag, __VA_ARGS__)
