// AtomAccounting: the simulated device's books of the library's atoms. On one
// side the atoms that the library must have produced, which the device
// counts itself from what it made the library receive (SimulatedNanoapp::
// AtomsForEvent and AtomsForHostMessage); on the other what became of them:
// the atoms that the stats service accepted, those that it refused and those
// that it lost (both the service's own record: the stats call is one-way, so
// the library is never told), and those that the library's reporter logged
// as dropped, by reason. The books balance when produced = delivered +
// refused + lost + dropped: an atom that went missing without its log line,
// or one that arrived twice, unbalances them.
//
// The dropped side is read from the library's own log: DropReasonOf()
// recognises the reporter's line for an atom that it gave up on (one line per
// atom). The lost side is read from the stats service whenever the books are.
//
// Owned by the simulated device; every member is safe to call from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace engine {

class AtomAccounting {
 public:
  enum class DropReason {
    kQueueFull,          // "KovaReporter queue is full, dropping atom: ..."
    kNoService,          // "Failed to get IStats service."
    kFailedTransaction,  // "Failed to report atom (ID = N).": the call did not go through
    kNoThread,           // "KovaReporter could not start its thread (...), dropping atom: ..."
  };
  static const char* DropReasonName(DropReason reason);
  // The reason of a line of the library's log that drops an atom; none for
  // any other line.
  static std::optional<DropReason> DropReasonOf(const std::string& tag, const std::string& message);

  struct Figures {
    uint64_t produced = 0;
    uint64_t delivered = 0;  // accepted by the stats service
    uint64_t refused = 0;    // by the stats service
    uint64_t lost = 0;       // queued for the stats service when its binder died
    uint64_t dropped = 0;    // by the library, each with its line
    std::map<DropReason, uint64_t> droppedBy;
    std::map<int32_t, uint64_t> deliveredById;
    bool balanced() const { return produced == delivered + refused + lost + dropped; }
  };

  // `produced` counts what the library must have produced so far, `lost`
  // (if given) the atoms that the stats service lost; both are asked
  // whenever the books are read, with the books' lock held (so they must not
  // call back into them).
  explicit AtomAccounting(std::function<uint64_t()> produced,
                          std::function<uint64_t()> lost = nullptr);
  AtomAccounting(const AtomAccounting&) = delete;
  AtomAccounting& operator=(const AtomAccounting&) = delete;

  // An atom that the stats service accepted.
  void Delivered(int32_t atomId) EXCLUDES(mu_);
  // An atom that the stats service refused.
  void Refused() EXCLUDES(mu_);
  void Dropped(DropReason reason) EXCLUDES(mu_);

  Figures figures() const EXCLUDES(mu_);
  // Waits at most `timeout` for the books to balance and returns the figures
  // as last read (balanced or not).
  Figures WaitBalanced(std::chrono::milliseconds timeout) const EXCLUDES(mu_);

 private:
  Figures FiguresLocked() const REQUIRES(mu_);

  const std::function<uint64_t()> produced_;
  const std::function<uint64_t()> lost_;
  mutable port::Mutex mu_;
  mutable port::CondVar changed_;
  uint64_t delivered_ GUARDED_BY(mu_) = 0;
  uint64_t refused_ GUARDED_BY(mu_) = 0;
  std::map<DropReason, uint64_t> dropped_ GUARDED_BY(mu_);
  std::map<int32_t, uint64_t> delivered_by_id_ GUARDED_BY(mu_);
};

}  // namespace engine
}  // namespace kova
