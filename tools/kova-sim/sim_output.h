// SimOutput: the simulated device's own output, one line per event: each atom
// as it reaches the stats service, each scenario step as it runs, each
// expectation's result, notes, and the closing summary. Readable text by
// default, or one JSON object per line. Quiet, it leaves out the atoms, the
// steps and the expectations that held (for long runs): notes, failures and
// the summary remain.
//
// Owned by SimDevice; writes to a stream of its own (the library's standard
// output goes to the log instead). Safe to call from any thread: each line is
// written whole and flushed.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/process_resources.h"
#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace simdevice {

class SimOutput {
 public:
  using Clock = std::chrono::steady_clock;

  struct NanoappSummary {
    std::string name;
    std::map<std::string, uint64_t> fromHost;  // by message name
    uint64_t toHost = 0;
    uint64_t unsent = 0;
    uint64_t withheld = 0;
  };
  struct Summary {
    std::string transport;
    double seconds = 0;
    std::map<int32_t, uint64_t> atoms;  // delivered, by atom ID
    std::vector<NanoappSummary> nanoapps;
    uint64_t reconnections = 0;
    uint64_t producedAtoms = 0;  // what the library must have produced
    uint64_t droppedAtoms = 0;
    std::map<std::string, uint64_t> droppedBy;  // by reason
    uint64_t undelivered = 0;  // nanoapp messages that reached no client
    std::optional<sim::ProcessResources::Figures> warmUp;  // at `resources mark`
    sim::ProcessResources::Figures end;
    size_t expectsHeld = 0;
    size_t expectsFailed = 0;
    // Failures injected per call (C name); none when the scenario injects
    // no faults.
    std::optional<std::map<std::string, uint64_t>> faultsInjected;
  };

  SimOutput(FILE* stream, bool json, bool quiet, Clock::time_point start);
  SimOutput(const SimOutput&) = delete;
  SimOutput& operator=(const SimOutput&) = delete;

  void Atom(const ::aidl::android::frameworks::stats::VendorAtom& atom) EXCLUDES(mu_);
  void StepStarted(const sim::Step& step) EXCLUDES(mu_);
  // `pass`: which pass of its repeat blocks (Scenario::Walk), or "".
  void ExpectResult(const sim::Step& step, const std::string& pass, bool held,
                    const std::string& detail) EXCLUDES(mu_);
  void Note(const std::string& text) EXCLUDES(mu_);
  // A note that quiet runs leave out (one per injected fault, say).
  void Detail(const std::string& text) EXCLUDES(mu_);
  // A failure that is not an expectation's, printed like a failed one.
  void Failure(const std::string& text) EXCLUDES(mu_);
  void Print(const Summary& summary) EXCLUDES(mu_);

 private:
  double Seconds() const;
  void Line(const std::string& line) EXCLUDES(mu_);

  FILE* const stream_;
  const bool json_;
  const bool quiet_;
  const Clock::time_point start_;
  port::Mutex mu_;  // serialises whole lines
};

}  // namespace simdevice
}  // namespace kova
