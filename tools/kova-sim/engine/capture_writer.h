// CaptureWriter: writes the capture of a run (kova-sim --capture FILE; the
// format is sim/scenarios/capture.md): the header, then one line per message
// that crosses the transport and per display change, each stamped with the
// seconds since the run began and written whole and flushed at once, so that
// a run that ends by _exit or abort leaves a whole capture behind.
//
// A regular file is locked (flock) while the writer has it open: a second
// writer, in this process or another run, is refused rather than
// interleaving its lines with the first's. A write that fails (a full disk) ends the capture:
// the file is cut back to its last whole line, so that it still reads, and
// Error() says why; later lines are not written.
//
// Ownership: the simulated device owns it and keeps it alive while any
// transport can write to it. Threads: every member is safe to call from any
// thread; lines appear in the order of the calls, with non-decreasing times.
#pragma once

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/capture_record.h"

namespace kova {
namespace engine {

class CaptureWriter {
 public:
  using Clock = std::chrono::steady_clock;
  using Direction = CaptureRecord::Direction;

  // Creates (or empties) the file at `path`, once it holds the file's lock,
  // and writes the header with `detail` (what writes it). Null, with
  // `error` set, when it cannot, or another writer holds the lock (the file
  // is then left as it is).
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
  // The lines written whole so far, the header included.
  int Lines() const EXCLUDES(mu_);

 private:
  CaptureWriter(std::string path, int fd, Clock::time_point start);
  // REQUIRES: mu_. Writes `text` and a newline; the line number, 0 on failure
  // (the file is then cut back to its last whole line).
  int WriteLine(const std::string& text) REQUIRES(mu_);

  const std::string path_;
  const Clock::time_point start_;

  mutable port::Mutex mu_;
  const int fd_ GUARDED_BY(mu_);  // locked while open
  int lines_ GUARDED_BY(mu_) = 0;
  off_t bytes_ GUARDED_BY(mu_) = 0;  // the size of the lines written whole
  std::string error_ GUARDED_BY(mu_);
};

}  // namespace engine
}  // namespace kova
