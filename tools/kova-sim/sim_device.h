// SimDevice: one run of the simulated device. It builds the peers around the
// library in the order that a run needs them (the nanoapps and the
// transport, the books of atoms, the log sink, the display backlight, the
// stats service, the fault injector, the host that loads the library),
// plays the scenario with a ScenarioRunner, prints the summary and ends the
// process. A RunStopper may end the run first (--timeout, SIGINT, SIGTERM,
// an output that cannot be written): the device then prints why and a
// partial summary from another thread, and ends the process there; the
// main thread, when it gets to Finish() later, waits for that end.
//
// Owned by main() and used from the main thread only (the daemon's parent
// thread must outlive the daemon, see SocketTransport), but for the early
// stop; the log sink and the peers call back on their own threads. Never
// destroyed: the library has no stop call, so the run ends with _exit
// (process_exit.h) while the library's threads still use the peers.
// `options`, `scenario` and `output` must stay alive until then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/fake_backlight.h"
#include "tools/exit_status.h"
#include "tools/kova-sim/engine/atom_accounting.h"
#include "tools/kova-sim/engine/capture_writer.h"
#include "tools/kova-sim/engine/hal_transport.h"
#include "tools/kova-sim/engine/observation_log.h"
#include "tools/kova-sim/engine/observed_stats_service.h"
#include "tools/kova-sim/engine/replayer.h"
#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"
#include "tools/kova-sim/engine/socket_transport.h"
#include "tools/kova-sim/fault_injector.h"
#include "tools/kova-sim/library_host.h"
#include "tools/kova-sim/options.h"
#include "tools/kova-sim/run_stopper.h"
#include "tools/kova-sim/scenario_runner.h"
#include "tools/kova-sim/sim_output.h"

namespace kova {
namespace simdevice {

class SimDevice {
 public:
  // Two of kova-sim's exit statuses, from the tools' table
  // (tools/exit_status.h), which has them all.
  static constexpr int kTimedOut = exit_status::kTimedOut;
  static constexpr int kWriteFailed = exit_status::kOutputError;

  // Builds the nanoapps, the transport's peer (not started) and the books,
  // and installs the log sink. The device writes to `output`, the
  // library's log to `log_stream` (null: discarded).
  SimDevice(const Options& options, const engine::Scenario& scenario, SimOutput* output,
            FILE* log_stream);
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Starts the peers and loads the library, then the stopper. Without a
  // private mount namespace (`namespace_error` says why) there is no
  // display backlight. Ends the process with status 2 when the daemon or
  // the library does not start.
  void Start(bool private_namespace, const std::string& namespace_error);
  // Runs the scenario's steps, then disarms every injected fault.
  void Play();
  // Prints the summary, stops the peers and ends the process: status 0 when
  // every expectation held, 1 otherwise, 4 when the output (or the log, or
  // the capture) could not be written.
  [[noreturn]] void Finish();

 private:
  void InstallLogSink(FILE* log_stream);
  // Notes the scenario, the transport and the scenario's parameters.
  void NoteScenario();
  void MountBacklight(bool private_namespace, const std::string& namespace_error);
  void PublishStats();
  // With --capture: opens the capture; ends the process with status 2 when
  // it cannot.
  void OpenCapture();
  void StartTransport();
  // Notes what the capture and the replays left to say: a failed write, the
  // nanoapps' answers that a replay kept back.
  void NoteCapture();
  // Makes the runner of the scenario's steps, over every peer, and hands it
  // to the watchdog's listener.
  void MakeRunner();
  void LoadLibrary();
  // What the library must have produced: the atoms of every message that it
  // received, by the nanoapps' protocols, less those that the transport
  // never passed on (a dead HAL, a daemon without clients).
  uint64_t ProducedAtoms();
  // The summary now; `partial` for a run stopped early (from the stopper's
  // thread, so it reads nothing that the scenario's thread writes).
  SimOutput::Summary Summarise(bool partial);
  void SummariseNanoapps(SimOutput::Summary* summary);

  // Whether this thread is the one that ends the run (the first to ask).
  bool ClaimEnd() EXCLUDES(end_mu_);
  // Waits for the process to end on the thread that claimed the end.
  [[noreturn]] void AwaitEnd() EXCLUDES(end_mu_);
  // The stopper's handler: prints why and a partial summary, and ends the
  // process (or returns at once when the end is already under way). A
  // further SIGINT or SIGTERM ends the process at once.
  void StopEarly(const RunStopper::Stop& stop);
  // Prints why the run stopped (a time-out or a signal) and the partial
  // summary; the exit status that says so.
  int ReportStop(const RunStopper::Stop& stop);
  // Says on standard error why the output (or the log) could not be
  // written and returns kWriteFailed; `status` when everything was written.
  int WrittenStatus(int status) EXCLUDES(end_mu_);
  // Takes the peers that serve the library down as far as the end needs
  // and ends the process.
  [[noreturn]] void End(int status);

  const Options& options_;
  const engine::Scenario& scenario_;
  SimOutput& output_;
  const std::chrono::steady_clock::time_point start_;
  engine::SimulatedNanoapps nanoapps_;
  engine::ObservationLog observations_;
  // Null without --capture; made before the transport starts.
  std::unique_ptr<engine::CaptureWriter> capture_;
  engine::Replayer replayer_;
  // One of the two, by the options' transport; the socket transport's is
  // made when it starts.
  std::unique_ptr<engine::HalTransport> hal_;
  std::unique_ptr<engine::SocketTransport> socket_;
  engine::AtomAccounting accounting_;
  // Set once the runner exists; the watchdog cannot fire before the library
  // is loaded, which is later.
  std::atomic<ScenarioRunner*> runner_for_watchdog_{nullptr};
  // Null when there is no display.
  std::unique_ptr<sim::FakeBacklight> backlight_;
  std::shared_ptr<engine::ObservedStatsService> stats_;
  // Null when the scenario injects no faults.
  std::unique_ptr<FaultInjector> injector_;
  LibraryHost host_;
  std::unique_ptr<ScenarioRunner> runner_;
  // Made at the end of Start(); never destroyed.
  std::unique_ptr<RunStopper> stopper_;

  port::Mutex end_mu_;
  port::CondVar never_;  // AwaitEnd() waits on it for the process to end
  bool ending_ GUARDED_BY(end_mu_) = false;
  std::string log_error_ GUARDED_BY(end_mu_);  // why the log could not be written
};

}  // namespace simdevice
}  // namespace kova
