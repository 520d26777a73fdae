#include "tools/kova-sim/log_sink.h"

#include <android/log.h>

#include <cstring>
#include <utility>

namespace kova {
namespace simdevice {
namespace {

// Set once by Install() before any logger call; read-only afterwards.
FILE* sink_stream = nullptr;
std::chrono::steady_clock::time_point sink_start;
LogSink::Listeners* sink_listeners = nullptr;

// The tag of the HAL client's watchdog message, its only fatal one.
constexpr const char* kWatchdogTag = "CHRE.HAL.CLIENT";

char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

void SinkLogger(const __android_logger_data* data, const char* message) {
  const std::string tag = data->tag != nullptr ? data->tag : "";
  if (sink_stream != nullptr) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sink_start).count();
    flockfile(sink_stream);
    fprintf(sink_stream, "[%8.3fs] %c %s: %s\n", seconds, PriorityLetter(data->priority),
            tag.c_str(), message);
    fflush(sink_stream);
    funlockfile(sink_stream);
  }
  if (sink_listeners == nullptr) return;
  if (const auto reason = sim::AtomAccounting::DropReasonOf(tag, message)) {
    if (sink_listeners->dropped) sink_listeners->dropped(*reason);
  } else if (data->priority == ANDROID_LOG_FATAL && tag == kWatchdogTag) {
    if (sink_listeners->watchdog) sink_listeners->watchdog(message);
  }
}

}  // namespace

void LogSink::Install(FILE* stream, std::chrono::steady_clock::time_point start,
                      Listeners listeners) {
  sink_stream = stream;
  sink_start = start;
  // Lives as long as the process: the library's threads log until it ends.
  sink_listeners = new Listeners(std::move(listeners));
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  __android_log_set_logger(SinkLogger);
}

}  // namespace simdevice
}  // namespace kova
