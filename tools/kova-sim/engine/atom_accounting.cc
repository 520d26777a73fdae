/*
 * Keeps running counts of what became of the library's atoms and compares them with the number
 * that should exist. Delivered(), Refused() and Dropped() add to the counts under `mu_` and wake
 * the waiters; DropReasonOf() turns a log line into the reason that Dropped() takes. Each reading
 * builds a fresh Figures, asking the two callbacks at that moment, and WaitBalanced() repeats it
 * until the sums agree or time runs out.
 */
#include "tools/kova-sim/engine/atom_accounting.h"

#include <algorithm>
#include <utility>

namespace kova {
namespace engine {
namespace {

constexpr const char* kLibraryTag = "kova-nanoapp-clients";
// How often a wait reads the produced and lost sides again: they change with
// the nanoapps' messages and the stats service's deaths, which do not signal
// the books.
constexpr std::chrono::milliseconds kReadAgain{20};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

const char* AtomAccounting::DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::kQueueFull:
      return "queue full";
    case DropReason::kNoService:
      return "no stats service";
    case DropReason::kFailedTransaction:
      return "failed transaction";
    case DropReason::kNoThread:
      return "no reporting thread";
  }
  return "?";
}

std::optional<AtomAccounting::DropReason> AtomAccounting::DropReasonOf(const std::string& tag,
                                                                       const std::string& message) {
  // The same text under another tag is not counted.
  if (tag != kLibraryTag) return std::nullopt;
  if (StartsWith(message, "KovaReporter queue is full, dropping atom: ")) {
    return DropReason::kQueueFull;
  }
  // "Stats service is not registered." comes before this one for the same
  // atom; only this one counts.
  if (message == "Failed to get IStats service.") return DropReason::kNoService;
  if (StartsWith(message, "Failed to report atom (ID = ")) return DropReason::kFailedTransaction;
  if (StartsWith(message, "KovaReporter could not start its thread (")) {
    return DropReason::kNoThread;
  }
  return std::nullopt;
}

AtomAccounting::AtomAccounting(std::function<uint64_t()> produced, std::function<uint64_t()> lost)
    : produced_(std::move(produced)), lost_(std::move(lost)) {}

// The total and the count per ID change under one lock, so a reading cannot show one without the
// other.
void AtomAccounting::Delivered(int32_t atomId) {
  port::MutexLock lock(&mu_);
  ++delivered_;
  ++delivered_by_id_[atomId];
  changed_.SignalAll();
}

void AtomAccounting::Refused() {
  port::MutexLock lock(&mu_);
  ++refused_;
  changed_.SignalAll();
}

void AtomAccounting::Dropped(DropReason reason) {
  port::MutexLock lock(&mu_);
  ++dropped_[reason];
  changed_.SignalAll();
}

AtomAccounting::Figures AtomAccounting::FiguresLocked() const {
  Figures figures;
  // A callback that was not given reads as 0.
  figures.produced = produced_ ? produced_() : 0;
  figures.delivered = delivered_;
  figures.refused = refused_;
  figures.lost = lost_ ? lost_() : 0;
  figures.droppedBy = dropped_;
  // The total is summed from the reasons here, so the two cannot disagree.
  for (const auto& [reason, count] : dropped_) figures.dropped += count;
  figures.deliveredById = delivered_by_id_;
  return figures;
}

AtomAccounting::Figures AtomAccounting::figures() const {
  port::MutexLock lock(&mu_);
  return FiguresLocked();
}

AtomAccounting::Figures AtomAccounting::WaitBalanced(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  for (;;) {
    // The figures are read before the clock is checked, so even a zero timeout gives one full
    // reading.
    Figures figures = FiguresLocked();
    const auto now = std::chrono::steady_clock::now();
    if (figures.balanced() || now >= deadline) return figures;
    // The wait ends at a signal, after 20 ms or at the deadline, whichever comes first: with no
    // signals, a timeout of 50 ms reads at about 0, 20, 40 and 50 ms.
    changed_.WaitUntil(&mu_, std::min(deadline, now + kReadAgain));
  }
}

}  // namespace engine
}  // namespace kova
