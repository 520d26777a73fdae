/*
 * Runs a piece of code and hands back the atoms and log lines it caused. One mutex held for the
 * whole of Run lets a single process-wide log sink and a single stats service serve the captures
 * in turn. The sink opens before the code runs and closes only after the marker atom has arrived
 * or a wait has timed out, so lines logged during delivery are collected too.
 */
#include "tools/kova-msg/atom_capture.h"

#include <android-base/no_destructor.h>
#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "reporting/kova_reporter.h"
#include "sim/fake_stats_service.h"
#include "sim/text/priority_letter.h"

namespace kova {
namespace msg {

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;

// The marker that ends a capture; no library atom has this name.
constexpr char kMarkerName[] = "kova-msg capture marker";

// The log lines of the running capture. Built on first use and never
// destroyed: the logger may still be called while the process exits.
struct Sink {
  port::Mutex mu;
  bool active GUARDED_BY(mu) = false;
  std::vector<std::string> lines GUARDED_BY(mu);
};

Sink& GetSink() {
  static android::base::NoDestructor<Sink> sink;
  return *sink;
}

using text::PriorityLetter;

void CapturingLogger(const __android_logger_data* data, const char* message) {
  Sink& sink = GetSink();
  {
    // The lock covers only the sink; its block ends before the stderr logger runs, so other
    // threads do not wait on that output.
    port::MutexLock lock(&sink.mu);
    if (sink.active) {
      sink.lines.push_back(std::string(1, PriorityLetter(data->priority)) + " " +
                           (data->tag != nullptr ? data->tag : "") + ": " + message);
      return;
    }
  }
  __android_log_stderr_logger(data, message);
}

kova::sim::FakeStatsService& Service() {
  static std::once_flag once;
  static std::shared_ptr<kova::sim::FakeStatsService>* service = nullptr;
  // The logger goes in before the service is published, so lines logged by Publish already pass
  // through CapturingLogger. The pointer is never freed, which keeps the service alive while the
  // process exits.
  std::call_once(once, [] {
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    __android_log_set_logger(CapturingLogger);
    service = new std::shared_ptr<kova::sim::FakeStatsService>(
        ndk::SharedRefBase::make<kova::sim::FakeStatsService>());
    (*service)->Publish();
  });
  return **service;
}

// Sends standard output to /dev/null until destroyed.
class SilencedStdout {
 public:
  SilencedStdout() {
    // Text buffered before this point belongs to the real output and would otherwise be flushed
    // into /dev/null.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~SilencedStdout() {
    // Pushes out what the code left in the buffer while standard output still points at /dev/null.
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  SilencedStdout(const SilencedStdout&) = delete;
  SilencedStdout& operator=(const SilencedStdout&) = delete;

 private:
  int saved_ = -1;
};

bool IsMarker(const VendorAtom& atom) { return atom.reverseDomainName == kMarkerName; }

}  // namespace

AtomCapture::Report AtomCapture::Run(const std::function<void()>& code) {
  static android::base::NoDestructor<port::Mutex> runMutex;
  port::MutexLock runLock(runMutex.get());
  kova::sim::FakeStatsService& service = Service();
  service.ForgetAtoms();
  const size_t before = service.AtomCount();
  Sink& sink = GetSink();
  {
    port::MutexLock lock(&sink.mu);
    sink.active = true;
    sink.lines.clear();
  }
  {
    const SilencedStdout silenced;
    code();
  }
  VendorAtom marker;
  marker.reverseDomainName = kMarkerName;
  KovaReporter::reportVendorAtom(marker);

  Report report;
  std::vector<VendorAtom> atoms = service.Atoms();
  while (atoms.empty() || !IsMarker(atoms.back())) {
    // The target is a total: with `before` at 5 and 2 atoms held, it waits for the 8th. The
    // timeout starts afresh on each pass.
    if (!service.WaitForAtoms(before + atoms.size() + 1, kDeliveryTimeout)) break;
    atoms = service.Atoms();
  }
  report.complete = !atoms.empty() && IsMarker(atoms.back());
  if (report.complete) atoms.pop_back();
  report.atoms = std::move(atoms);
  {
    port::MutexLock lock(&sink.mu);
    sink.active = false;
    // The new report's log is empty, so the swap also empties the sink.
    report.log.swap(sink.lines);
  }
  return report;
}

}  // namespace msg
}  // namespace kova
