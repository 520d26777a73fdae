// CaptureWriter: writes the capture of a run (kova-sim --capture FILE; the
// format is sim/scenarios/capture.md): the header, then one line per message
// that crosses the transport and per display change, each stamped with the
// seconds since the run began and written whole and flushed at once, so that
// a run that ends by _exit or abort leaves a whole capture behind.
//
// Ownership: the simulated device owns it and keeps it alive while any
// transport can write to it. Threads: every member is safe to call from any
// thread; lines appear in the order of the calls, with non-decreasing times.
#pragma once

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/capture_record.h"

namespace kova {
namespace sim {

class CaptureWriter {
 public:
  using Clock = std::chrono::steady_clock;
  using Direction = CaptureRecord::Direction;

  // Creates (or empties) the file at `path` and writes the header with
  // `detail` (what writes it). Null, with `error` set, when it cannot.
  static std::unique_ptr<CaptureWriter> Open(const std::string& path, const std::string& detail,
                                             Clock::time_point start, std::string* error);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Each writes one line, stamped now, and returns its line number (0 when
  // the write failed).
  int Write(CaptureRecord record) EXCLUDES(mu_);
  int HalMessage(Direction direction,
                 const ::aidl::android::hardware::contexthub::ContextHubMessage& message);
  // `client`: the daemon's connection, or CaptureRecord::kEveryClient.
  int Packet(Direction direction, int client, std::optional<uint64_t> nanoappId,
             std::optional<uint32_t> messageType, std::vector<uint8_t> packet);
  int Display(const std::string& text);
  // A comment line "# TEXT".
  int Comment(const std::string& text) EXCLUDES(mu_);

  const std::string& path() const { return path_; }
  // Why a write failed (the first failure); "" while every write succeeded.
  std::string Error() const EXCLUDES(mu_);

 private:
  CaptureWriter(std::string path, FILE* file, Clock::time_point start);
  // REQUIRES: mu_. Writes `text` and a newline; the line number, 0 on failure.
  int WriteLine(const std::string& text) REQUIRES(mu_);

  const std::string path_;
  const Clock::time_point start_;

  mutable port::Mutex mu_;
  FILE* const file_ GUARDED_BY(mu_);
  int lines_ GUARDED_BY(mu_) = 0;
  std::string error_ GUARDED_BY(mu_);
};

}  // namespace sim
}  // namespace kova
