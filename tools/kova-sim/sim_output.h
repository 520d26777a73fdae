// SimOutput: the simulated device's own output, one line per event: each atom
// as it reaches the stats service, each scenario step as it runs, each
// expectation's result, notes, and the closing summary; before a run, the
// refusals of a scenario's lines, errors and the plan of --check. Readable
// text by default, or one JSON object per line (README.md lists the fields
// of each event). Quiet, it leaves out the atoms, the steps and the
// expectations that held (for long runs): notes, failures and the summary
// remain. As text, refusals and errors go to the error stream; as JSON, they
// are events on the output stream like the others. As text, a run of
// identical notes (50 messages lost alike) prints its first note as it
// comes, and "note: 50 × TEXT" once the run ends, at the next line that is
// not a step's (or at the close); as JSON, each note is an event.
//
// Every write is checked. The first that fails ends the output: later lines
// are dropped, the `write_failed` callback runs once (on the thread that
// wrote, outside the lock), and writeError() says why. Once Stopped() has
// printed why a run ends early, only the summary is still printed.
//
// Owned by main(), never destroyed (the process ends with _exit); writes to
// streams of its own (the library's standard output goes elsewhere).
// Begin() and OnWriteFailure() are for the main thread before other threads
// start; everything else is safe to call from any thread: each line is
// written whole and flushed.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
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
  // The capture of a run with --capture (CaptureWriter).
  struct CaptureSummary {
    std::string file;
    int lines = 0;      // written whole, the header included
    std::string error;  // why it is incomplete; "" when it is whole
  };
  struct Summary {
    std::string transport;
    double seconds = 0;
    std::map<int32_t, uint64_t> atoms;  // delivered, by atom ID
    std::vector<NanoappSummary> nanoapps;
    uint64_t reconnections = 0;
    uint64_t producedAtoms = 0;                 // what the library must have produced
    uint64_t refusedAtoms = 0;                  // by the stats service (its own record)
    uint64_t lostAtoms = 0;                     // queued for the stats service when it died
    uint64_t droppedAtoms = 0;                  // by the library, with its log line
    std::map<std::string, uint64_t> droppedBy;  // by reason
    uint64_t undelivered = 0;                   // nanoapp messages that reached no client
    std::optional<CaptureSummary> capture;      // with --capture
    std::optional<engine::ProcessResources::Figures> warmUp;  // at `resources mark`
    engine::ProcessResources::Figures end;
    size_t expectsHeld = 0;
    size_t expectsFailed = 0;
    // Failures injected per call (C name); none when the scenario injects
    // no faults.
    std::optional<std::map<std::string, uint64_t>> faultsInjected;
    // Of a run that was stopped before its end (Stopped()).
    bool partial = false;
  };

  // `stream` takes the output; `errors` the text of refusals and errors.
  SimOutput(FILE* stream, FILE* errors, bool json, bool quiet);
  SimOutput(const SimOutput&) = delete;
  SimOutput& operator=(const SimOutput&) = delete;

  // Times count from `start` (the run's), printed from now on: the events
  // before it (refusals, errors, the plan) have no time.
  void Begin(Clock::time_point start);
  void OnWriteFailure(std::function<void()> write_failed);

  void Atom(const ::aidl::android::frameworks::stats::VendorAtom& atom) EXCLUDES(mu_);
  void StepStarted(const engine::Step& step) EXCLUDES(mu_);
  // `pass`: which pass of its repeat blocks (Scenario::Walk), or "".
  void ExpectResult(const engine::Step& step, const std::string& pass, bool held,
                    const std::string& detail) EXCLUDES(mu_);
  void Note(const std::string& text) EXCLUDES(mu_);
  // A note that quiet runs leave out (one per injected fault, say).
  void Detail(const std::string& text) EXCLUDES(mu_);
  // A failure that is not an expectation's, printed like a failed one.
  void Failure(const std::string& text) EXCLUDES(mu_);

  // The scenario parser's refusals ("FILE:LINE: reason" or "FILE: reason"
  // for a scenario read from `file`), each as it came.
  void Refusals(const std::string& file, const std::vector<std::string>& refusals) EXCLUDES(mu_);
  // Why the run cannot start or go on: "kova-sim: REASON" as text, followed
  // by the lines of `more` when given (where to read on); JSON has only the
  // reason.
  void Error(const std::string& reason, const std::string& more = "") EXCLUDES(mu_);
  // The plan of --check (ScenarioPlan).
  void Plan(const engine::Scenario& scenario, engine::TransportKind transport) EXCLUDES(mu_);

  // Why the run ends before its end: `cause` "timeout" or "signal" (then
  // `signal` names it), `text` the readable line. Afterwards only Print()
  // still prints.
  void Stopped(const std::string& cause, const std::string& signal, const std::string& text)
      EXCLUDES(mu_);
  void Print(const Summary& summary) EXCLUDES(mu_);

  // Writes one line of text to the error stream, whatever the format
  // (unchecked: there is nowhere left to say that it failed).
  void ErrorText(const std::string& text) EXCLUDES(mu_);

  // Flushes and closes the stream; later lines are dropped. False when a
  // write failed, now or before.
  bool Close() EXCLUDES(mu_);
  // Why the first failed write failed; "" while none has.
  std::string writeError() const EXCLUDES(mu_);

  // The expectation results given so far, printed or not.
  size_t held() const EXCLUDES(mu_);
  size_t failed() const EXCLUDES(mu_);

 private:
  // A run of identical notes, as text: one printed, `count` in all.
  struct NoteRun {
    std::string text;
    uint64_t count = 0;
    std::optional<double> first;  // when its first note came
  };

  // The time of an event now; none before Begin().
  std::optional<double> Seconds() const;
  // "[   1.234s] " before the run's events; "" before Begin().
  std::string Stamp() const;
  // Writes one line to `stream_`, unless the output has ended or was
  // stopped (`always`: the summary after Stopped()). A line that is not a
  // `step`'s ends the run of identical notes first.
  void Line(const std::string& line, bool always = false, bool step = false) EXCLUDES(mu_);
  // A note as text: the first of a run of identical ones is printed, the
  // others counted.
  void NoteText(const std::string& text) EXCLUDES(mu_);
  // REQUIRES: mu_. The line that ends the run of identical notes ("note: N ×
  // TEXT"), "" when the run has one note or none; the run is over.
  std::string EndNoteRun() REQUIRES(mu_);
  // REQUIRES: mu_. Writes `text` (lines without their last newline); false,
  // with write_error_ set, when it fails.
  bool Write(const std::string& text) REQUIRES(mu_);
  void Count(bool held) EXCLUDES(mu_);

  FILE* const stream_;
  FILE* const errors_;
  const bool json_;
  const bool quiet_;
  // Set by Begin() before other threads start.
  std::optional<Clock::time_point> start_;
  std::function<void()> write_failed_;

  mutable port::Mutex mu_;  // serialises whole lines
  bool stopped_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  std::string write_error_ GUARDED_BY(mu_);
  size_t held_ GUARDED_BY(mu_) = 0;
  size_t failed_ GUARDED_BY(mu_) = 0;
  // The run of identical notes that the last note began or went on (text
  // only); `count` 0 when the last line was no note.
  NoteRun note_run_ GUARDED_BY(mu_);
};

}  // namespace simdevice
}  // namespace kova
