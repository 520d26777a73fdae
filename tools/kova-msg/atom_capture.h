// AtomCapture runs library code in this process and collects what the code
// reports: the atoms that it hands to KovaReporter, as they reach the stats
// service, and the lines that it writes to the Android log. kova-msg uses it
// to show the atom that the library itself builds, without building one of
// its own.
//
// A FakeStatsService (sim/), published in this process on first use, stands
// in for the stats service. After the code, a marker atom goes through
// KovaReporter's queue and Run waits for it (bounded): one thread delivers
// the queue in order, so every atom reported before the marker has arrived.
// Log lines are taken by a process-wide logger installed once (liblog's
// logger must not be swapped while other threads log); outside Run it passes
// lines on to liblog's stderr logger. While the code runs, standard output
// goes to /dev/null: the CHRE classes copy their log lines there, and
// kova-msg's own output must stay clean (the lines are in the log anyway).
//
// Run calls are serialised; the code runs on the caller's thread. Not for a
// process that installs another Android logger (kova::test::LogCapture).
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kova {
namespace msg {

class AtomCapture {
 public:
  AtomCapture() = delete;

  struct Report {
    // In the order that they were reported.
    std::vector<::aidl::android::frameworks::stats::VendorAtom> atoms;
    // "<priority letter> <tag>: <message>", e.g. "E kova-nanoapp-clients: ...".
    std::vector<std::string> log;
    // False when the marker did not arrive within kDeliveryTimeout; `atoms`
    // then holds what had arrived.
    bool complete = false;
  };

  static constexpr std::chrono::seconds kDeliveryTimeout{10};

  static Report Run(const std::function<void()>& code);
};

}  // namespace msg
}  // namespace kova
