// ObservationLog: what the simulated device has seen happen, in order of
// arrival: atoms that reached the stats service, messages from the host that
// reached a nanoapp, connections of the library to its transport, atoms that
// the library's reporter logged as dropped, and atoms that the stats service
// refused. A scenario's expect lines
// are checked against it.
//
// How an expectation is checked (see sim/scenarios/README.md). Each entry can
// satisfy one expectation only, and expectations look only at entries that no
// earlier one claimed and that arrived since the steps that they follow began
// (below):
//  - "expect [N] ... within D" waits at most D until N unclaimed matches
//    exist, and claims the first N of them;
//  - "expect no ... for D" watches D long and fails at the first unclaimed
//    match;
//  - "expect exactly N ... for D" waits the whole D, then counts the
//    unclaimed matches, and claims them.
// An expectation counts only what arrived since the steps that it follows
// began: the first step after expect lines (StepStarting) sets the unclaimed
// entries aside, so that a leftover of an earlier step (the start-up
// connection, say, for an `expect connection` after `hal return`) satisfies
// no later expectation; the last ones set aside are kept, only to explain a
// failure.
// A claimed entry leaves the log at once; only the last kClaimedKept of them
// are remembered, with the line of the expectation that claimed them, to
// explain a later failure. Forget() removes the unclaimed entries and that
// memory, releasing their storage, so that a long run keeps only what may
// still be claimed; RecordBytes() says how much heap the log holds.
//
// A failed expectation says why (Result::detail): how many matches it saw,
// for an atom the closest ones that did arrive (those of its ID with the
// fewest differing values, each differing value with what was expected),
// and the matches that earlier expectations claimed, by their lines.
//
// Every member is safe to call from any thread; Check blocks the caller for
// at most the expectation's window.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class ObservationLog {
 public:
  using Clock = std::chrono::steady_clock;

  struct Result {
    bool held = false;
    size_t matches = 0;  // matching entries seen
    std::string detail;  // for a failure, what was seen instead
  };

  // Claimed entries remembered for failures' details.
  static constexpr size_t kClaimedKept = 64;
  // Closest atoms named in a failure's detail.
  static constexpr size_t kClosestShown = 3;

  ObservationLog() = default;
  ObservationLog(const ObservationLog&) = delete;
  ObservationLog& operator=(const ObservationLog&) = delete;

  void AddAtom(const ::aidl::android::frameworks::stats::VendorAtom& atom) EXCLUDES(mu_);
  void AddHostMessage(const std::string& nanoapp, uint32_t messageType) EXCLUDES(mu_);
  void AddConnection() EXCLUDES(mu_);
  void AddDropped() EXCLUDES(mu_);
  void AddRefused() EXCLUDES(mu_);
  // `step` of the scenario starts (ScenarioRunner, before it runs it). The
  // first step after expect lines (`expect`, and the checks written as
  // `expect ...`) ends what those lines could still claim: the entries that
  // arrived before it and that no expectation claimed count for no later
  // one, so that an expectation sees only what arrived since the steps that
  // it follows began.
  void StepStarting(const Step& step) EXCLUDES(mu_);
  // Forgets every entry, and the claimed ones remembered, and releases their
  // storage: later expectations see only what arrives after.
  void Forget() EXCLUDES(mu_);
  // Entries kept now (unclaimed ones).
  size_t size() const EXCLUDES(mu_);
  // The heap memory that the log holds now, in bytes.
  size_t RecordBytes() const EXCLUDES(mu_);

  // Checks `expect`, written on line `line` (named as the claimer of what it
  // claims; 0 for none).
  Result Check(const Expectation& expect, int line = 0) EXCLUDES(mu_);

  // Whether `atom` satisfies every field test of `expect` (its ID included).
  static bool Matches(const Expectation& expect,
                      const ::aidl::android::frameworks::stats::VendorAtom& atom);

 private:
  struct Entry {
    Expectation::Subject subject = Expectation::Subject::kAtom;
    ::aidl::android::frameworks::stats::VendorAtom atom;
    std::string nanoapp;
    uint32_t messageType = 0;
    int claimedBy = 0;                 // the line that claimed it (claimed_ only)
    const Step* setAsideBy = nullptr;  // the step that set it aside (earlier_ only)
  };

  static bool MatchesEntry(const Expectation& expect, const Entry& entry);
  void Add(Entry entry) REQUIRES(mu_);
  // Indexes of the unclaimed matches.
  std::vector<size_t> Unclaimed(const Expectation& expect) const REQUIRES(mu_);
  // Removes the entries at `found` (ascending) and remembers them as claimed
  // by `line`.
  void Claim(const std::vector<size_t>& found, int line) REQUIRES(mu_);
  // Why `expect` failed with `found` matches.
  std::string FailureDetail(const Expectation& expect, size_t found) const REQUIRES(mu_);
  // "; closest ..." of an atom expectation: the unclaimed atoms of its ID
  // that differ in the fewest values.
  std::string ClosestAtoms(const Expectation& expect) const REQUIRES(mu_);
  // "; already claimed: ..." of the remembered claimed matches.
  std::string ClaimedMatches(const Expectation& expect) const REQUIRES(mu_);
  // "; earlier matches, set aside ...: N before line L (STEP)" of the
  // remembered entries set aside.
  std::string EarlierMatches(const Expectation& expect) const REQUIRES(mu_);

  mutable port::Mutex mu_;
  port::CondVar added_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  // The last kClaimedKept claimed entries, oldest first.
  std::deque<Entry> claimed_ GUARDED_BY(mu_);
  // Whether the step that started last was an expect line.
  bool after_expect_ GUARDED_BY(mu_) = false;
  // The last kClaimedKept entries that steps after expect lines set aside
  // unclaimed, oldest first, each with that step (`setAsideBy`).
  std::deque<Entry> earlier_ GUARDED_BY(mu_);
};

}  // namespace engine
}  // namespace kova
