// Helpers shared by the KovaReporter tests: numbered atoms, the count of
// reporter threads (the reporter names its thread "KovaReporter"; other
// thread counts are in tests/support/threads.h), the reporting thread held
// in its look-up of the stats service, and a report made on a thread of its
// own.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "reporting/kova_reporter.h"
#include "sim/fake_stats_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {

// An atom whose values are [intValue producer, intValue sequence].
inline ::aidl::android::frameworks::stats::VendorAtom NumberedAtom(int32_t atom_id,
                                                                   int32_t sequence,
                                                                   int32_t producer = 0) {
  using ::aidl::android::frameworks::stats::VendorAtomValue;
  ::aidl::android::frameworks::stats::VendorAtom atom;
  atom.atomId = atom_id;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(producer),
                 VendorAtomValue::make<VendorAtomValue::intValue>(sequence)};
  return atom;
}

inline int32_t ProducerOf(const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  using ::aidl::android::frameworks::stats::VendorAtomValue;
  return atom.values.at(0).get<VendorAtomValue::intValue>();
}

inline int32_t SequenceOf(const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  using ::aidl::android::frameworks::stats::VendorAtomValue;
  return atom.values.at(1).get<VendorAtomValue::intValue>();
}

// Threads named as the reporter names its thread.
inline int CountReportingThreads() { return ThreadsNamed("KovaReporter"); }

// The reporter's line for a look-up that found no stats service.
inline constexpr char kNoStatsServiceLine[] = "Failed to get IStats service.";

// Lets the reporting thread, held in `gate` inside its log call for a failed
// look-up, go on once the stats service is declared but not running: it takes
// the whole queue and waits in its look-up (AServiceManager_waitForService)
// on the batch's first atom, as it waits for a service that has not started
// yet, until the service is published. False when it is not seen waiting.
inline bool LetTheReportingThreadWaitForTheService(LogGate* gate) {
  sim::FakeStatsService::Declare();
  gate->Open();
  if (!WaitUntil([gate] { return gate->Held() == 0; })) return false;
  const pid_t reporter = ThreadNamed("KovaReporter");
  // With atoms taken, the one wait on its way is the look-up's.
  return reporter != 0 &&
         WaitUntil([reporter] { return InConditionWait(reporter, /*timed=*/false); });
}

// Holds the reporting thread in its look-up of the stats service, declared
// but not running, with `first` taken and its queue empty. REQUIRES: no stats
// service is declared and no atom waits. `marker` goes first: its look-up
// fails, and its log line holds the thread (a slow log) while `first` is
// queued; the marker is dropped.
inline bool HoldTheReportingThreadInItsLookUp(
    const LogCapture& log, const ::aidl::android::frameworks::stats::VendorAtom& marker,
    const ::aidl::android::frameworks::stats::VendorAtom& first) {
  using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
  LogGate gate(log, MessageIs(kNoStatsServiceLine));
  KovaReporter::reportVendorAtom(marker);
  if (!gate.WaitForHeld(1)) return false;
  KovaReporter::reportVendorAtom(first);
  return LetTheReportingThreadWaitForTheService(&gate);
}

// Reports one atom with KovaReporter::reportVendorAtom on a thread of its
// own, so that a test can tell whether the call returns while something
// (a held log line) holds it up. `before` runs first on that thread. The
// destructor joins the thread: let go of whatever may hold it first.
class ReportOnThread {
 public:
  explicit ReportOnThread(::aidl::android::frameworks::stats::VendorAtom atom,
                          std::function<void()> before = nullptr)
      : thread_([this, atom = std::move(atom), before = std::move(before)] {
          if (before) before();
          ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter::reportVendorAtom(
              atom);
          returned_.set_value();
        }) {}
  ~ReportOnThread() { thread_.join(); }
  ReportOnThread(const ReportOnThread&) = delete;
  ReportOnThread& operator=(const ReportOnThread&) = delete;

  // Waits until the report has returned; false on time-out.
  bool WaitReturned(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return returned_future_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::promise<void> returned_;
  std::future<void> returned_future_ = returned_.get_future();
  std::thread thread_;  // last: it starts once the members above are built
};

}  // namespace test
}  // namespace kova
