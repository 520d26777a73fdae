// SimDevice: one run of the simulated device. It builds the peers around the
// library in the order that a run needs them (the nanoapps and the
// transport, the books of atoms, the output and the log sink, the display
// backlight, the stats service, the fault injector, the host that loads the
// library), plays the scenario with a ScenarioRunner, prints the summary and
// ends the process.
//
// Owned by main() and used from the main thread only (the daemon's parent
// thread must outlive the daemon, see SocketTransport); the log sink and the
// peers call back on their own threads. Never destroyed: the library has no
// stop call, so the run ends with _exit (process_exit.h) while the library's
// threads still use the peers. `options` and `scenario` must stay alive
// until then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/fake_backlight.h"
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
#include "tools/kova-sim/scenario_runner.h"
#include "tools/kova-sim/sim_output.h"

namespace kova {
namespace simdevice {

class SimDevice {
 public:
  // Builds the nanoapps, the transport's peer (not started), the books and
  // the output, and installs the log sink. The device writes to `stream`,
  // the library's log to `log_stream` (null: discarded).
  SimDevice(const Options& options, const sim::Scenario& scenario, FILE* stream, FILE* log_stream);
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Starts the peers and loads the library. Without a private mount
  // namespace (`namespace_error` says why) there is no display backlight.
  // Ends the process with status 2 when the daemon or the library does not
  // start.
  void Start(bool private_namespace, const std::string& namespace_error);
  // Runs the scenario's steps, then disarms every injected fault.
  void Play();
  // Prints the summary, stops the peers and ends the process: status 0 when
  // every expectation held, 1 otherwise.
  [[noreturn]] void Finish();

 private:
  void InstallLogSink(FILE* log_stream);
  void MountBacklight(bool private_namespace, const std::string& namespace_error);
  void PublishStats();
  // With --capture: opens the capture; ends the process with status 2 when
  // it cannot.
  void OpenCapture();
  void StartTransport();
  // Notes what the capture and the replays left to say: a failed write, the
  // nanoapps' answers that a replay kept back.
  void NoteCapture();
  void LoadLibrary();
  // What the library must have produced: the atoms of every message that it
  // received, by the nanoapps' protocols, less those that the transport
  // never passed on (a dead HAL, a daemon without clients).
  uint64_t ProducedAtoms();
  SimOutput::Summary Summarise();
  void SummariseNanoapps(SimOutput::Summary* summary);

  const Options& options_;
  const sim::Scenario& scenario_;
  FILE* const stream_;
  const std::chrono::steady_clock::time_point start_;
  sim::SimulatedNanoapps nanoapps_;
  sim::ObservationLog observations_;
  // Null without --capture; made before the transport starts.
  std::unique_ptr<sim::CaptureWriter> capture_;
  sim::Replayer replayer_;
  // One of the two, by the options' transport; the socket transport's is
  // made when it starts.
  std::unique_ptr<sim::HalTransport> hal_;
  std::unique_ptr<sim::SocketTransport> socket_;
  sim::AtomAccounting accounting_;
  // Set once the runner exists; the watchdog cannot fire before the library
  // is loaded, which is later.
  std::atomic<ScenarioRunner*> runner_for_watchdog_{nullptr};
  SimOutput output_;
  // Null when there is no display.
  std::unique_ptr<sim::FakeBacklight> backlight_;
  std::shared_ptr<sim::ObservedStatsService> stats_;
  // Null when the scenario injects no faults.
  std::unique_ptr<FaultInjector> injector_;
  LibraryHost host_;
  std::unique_ptr<ScenarioRunner> runner_;
};

}  // namespace simdevice
}  // namespace kova
