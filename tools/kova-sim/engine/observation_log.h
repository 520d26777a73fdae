// ObservationLog: what the simulated device has seen happen, in order of
// arrival: atoms that reached the stats service, messages from the host that
// reached a nanoapp, connections of the library to its transport, and atoms
// that the library's reporter logged as dropped. A scenario's expect lines
// are checked against it.
//
// How an expectation is checked (see sim/scenarios/README.md). Each entry can
// satisfy one expectation only, and expectations look only at entries that no
// earlier one claimed, whenever they arrived:
//  - "expect [N] ... within D" waits at most D until N unclaimed matches
//    exist, and claims the first N of them;
//  - "expect no ... for D" watches D long and fails at the first unclaimed
//    match;
//  - "expect exactly N ... for D" waits the whole D, then counts the
//    unclaimed matches, and claims them.
// A claimed entry is removed at once, and Forget() removes the unclaimed
// ones, so that a long run keeps only what may still be claimed.
//
// Every member is safe to call from any thread; Check blocks the caller for
// at most the expectation's window.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace sim {

class ObservationLog {
 public:
  using Clock = std::chrono::steady_clock;

  struct Result {
    bool held = false;
    size_t matches = 0;  // matching entries seen
    std::string detail;  // for a failure, what was seen instead
  };

  ObservationLog() = default;
  ObservationLog(const ObservationLog&) = delete;
  ObservationLog& operator=(const ObservationLog&) = delete;

  void AddAtom(const ::aidl::android::frameworks::stats::VendorAtom& atom) EXCLUDES(mu_);
  void AddHostMessage(const std::string& nanoapp, uint32_t messageType) EXCLUDES(mu_);
  void AddConnection() EXCLUDES(mu_);
  void AddDropped() EXCLUDES(mu_);
  // Forgets every entry: later expectations see only what arrives after.
  void Forget() EXCLUDES(mu_);
  // Entries kept now.
  size_t size() const EXCLUDES(mu_);

  Result Check(const Expectation& expect) EXCLUDES(mu_);

  // Whether `atom` satisfies every field test of `expect` (its ID included).
  static bool Matches(const Expectation& expect,
                      const ::aidl::android::frameworks::stats::VendorAtom& atom);

 private:
  struct Entry {
    Expectation::Subject subject = Expectation::Subject::kAtom;
    ::aidl::android::frameworks::stats::VendorAtom atom;
    std::string nanoapp;
    uint32_t messageType = 0;
  };

  bool MatchesEntry(const Expectation& expect, const Entry& entry) const;
  void Add(Entry entry) REQUIRES(mu_);
  // Indexes of the unclaimed matches.
  std::vector<size_t> Unclaimed(const Expectation& expect) const REQUIRES(mu_);

  mutable port::Mutex mu_;
  port::CondVar added_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace sim
}  // namespace kova
