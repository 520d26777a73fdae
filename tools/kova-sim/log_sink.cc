#include "tools/kova-sim/log_sink.h"

#include <android/log.h>

#include <atomic>
#include <cstring>

namespace kova {
namespace simdevice {
namespace {

// Set once by Install() before any logger call; read-only afterwards.
FILE* sink_stream = nullptr;
std::chrono::steady_clock::time_point sink_start;
std::atomic<uint64_t> dropped_atoms{0};

constexpr const char* kLibraryTag = "kova-nanoapp-clients";
// The reporter's lines for an atom that it gave up on (one per atom).
constexpr const char* kDropLinePrefixes[] = {
    "KovaReporter queue is full, dropping atom",
    "Failed to get IStats service.",
    "Failed to report atom",
};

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
  const char* tag = data->tag != nullptr ? data->tag : "";
  if (strcmp(tag, kLibraryTag) == 0) {
    for (const char* prefix : kDropLinePrefixes) {
      if (strncmp(message, prefix, strlen(prefix)) == 0) dropped_atoms.fetch_add(1);
    }
  }
  if (sink_stream == nullptr) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sink_start).count();
  flockfile(sink_stream);
  fprintf(sink_stream, "[%8.3fs] %c %s: %s\n", seconds, PriorityLetter(data->priority), tag,
          message);
  fflush(sink_stream);
  funlockfile(sink_stream);
}

}  // namespace

void LogSink::Install(FILE* stream, std::chrono::steady_clock::time_point start) {
  sink_stream = stream;
  sink_start = start;
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  __android_log_set_logger(SinkLogger);
}

uint64_t LogSink::DroppedAtoms() { return dropped_atoms.load(); }

}  // namespace simdevice
}  // namespace kova
