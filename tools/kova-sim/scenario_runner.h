// ScenarioRunner: plays a scenario against the simulated device, one step
// after another on the calling thread: it waits for each step's time, acts on
// the peers (stats service, display, daemon or HAL, nanoapps), calls into the
// library through the host, and checks the expectations, the atom accounting,
// the process's resources against a warm-up mark, and the HAL watchdog. It
// reports every step and result through SimOutput, with a note for a step
// that starts late (StepTimeline) and for each nanoapp message that the
// transport lost (MessageLoss). It arms and disarms the faults of `inject`
// steps through the FaultInjector.
//
// A step that sends (a nanoapp event, a daemon's raw or corrupted packet)
// returns once the transport has handed its message to the library (the
// HAL callback returned, or the daemon wrote it to every client), at most
// kHandOver later: so the scenario holds at most one message of its own in
// the transport, however long it runs, and the step after it finds the
// message with the library. It does not wait for what the library does with
// it (`settle` and `expect` do).
//
// Owned by SimDevice and used from the main thread only (the daemon's parent
// thread must outlive the daemon, see SocketTransport), except
// WatchdogFired(), which the log sink calls on the watchdog's thread. Every
// peer passed in must stay alive until the process ends; `hal` or `socket` is
// null when the other transport is in use, `backlight` when there is no
// display.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/fake_backlight.h"
#include "tools/kova-sim/engine/atom_accounting.h"
#include "tools/kova-sim/engine/capture_writer.h"
#include "tools/kova-sim/engine/hal_transport.h"
#include "tools/kova-sim/engine/observation_log.h"
#include "tools/kova-sim/engine/observed_stats_service.h"
#include "tools/kova-sim/engine/process_resources.h"
#include "tools/kova-sim/engine/replayer.h"
#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"
#include "tools/kova-sim/engine/socket_transport.h"
#include "tools/kova-sim/engine/step_timeline.h"
#include "tools/kova-sim/fault_injector.h"
#include "tools/kova-sim/library_host.h"
#include "tools/kova-sim/sim_output.h"

namespace kova {
namespace simdevice {

class ScenarioRunner {
 public:
  struct Peers {
    engine::SimulatedNanoapps* nanoapps = nullptr;
    engine::ObservationLog* observations = nullptr;
    std::shared_ptr<engine::ObservedStatsService> stats;
    sim::FakeBacklight* backlight = nullptr;
    engine::HalTransport* hal = nullptr;
    engine::SocketTransport* socket = nullptr;
    LibraryHost* host = nullptr;
    SimOutput* output = nullptr;
    engine::AtomAccounting* accounting = nullptr;
    // Null when the scenario injects no faults.
    FaultInjector* injector = nullptr;
    engine::Replayer* replayer = nullptr;
    // Null without --capture.
    engine::CaptureWriter* capture = nullptr;
  };

  // How long a sending step waits for its message to be handed over.
  static constexpr std::chrono::seconds kHandOver{10};

  explicit ScenarioRunner(Peers peers);
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  // Runs every step; times count from `start`. Messages that the transport
  // loses are noted on the timeline until it returns.
  void Run(const engine::Scenario& scenario, std::chrono::steady_clock::time_point start);

  // The HAL watchdog's fatal message, on the watchdog's thread: the process
  // aborts as soon as this returns. Prints whether the scenario expected it.
  void WatchdogFired(const std::string& message) EXCLUDES(watchdog_mu_);

  // Waits (at most `timeout`) for a quiet moment of the device: nothing of
  // its own transport in flight (HalTransport::WaitIdle,
  // SocketTransport::WaitAnswered); false on time-out.
  bool Quiesce(std::chrono::milliseconds timeout);

  size_t expectsHeld() const { return expects_held_; }
  size_t expectsFailed() const { return expects_failed_; }
  // The figures of the last `resources mark`, and of the last resources
  // check.
  const std::optional<engine::ProcessResources::Figures>& warmUp() const { return warm_up_; }
  const std::optional<engine::ProcessResources::Figures>& lastCheck() const { return last_check_; }

 private:
  // Runs one step: a switch over its kind, and over its action for the
  // peers that have several.
  void RunStep(const engine::Step& step);
  void RunStats(const engine::Step& step);
  // Creates the structural health client, noting when none came.
  void CreateStructuralHealth();
  // Checks the step's expectation against what was observed.
  void Expect(const engine::Step& step);
  void RunDisplay(const engine::Step& step);
  // The backlight's state file reads `text` (and the capture says so); false
  // when there is no display.
  bool SetDisplay(const std::string& text);
  void Replay(const engine::Step& step);
  void Advance(const engine::Step& step);
  void RunDaemon(const engine::Step& step);
  void RunHal(const engine::Step& step);
  void SendFromNanoapp(const engine::Step& step);
  // Waits (at most kHandOver) until what the step sent was handed over.
  void HandOver(const engine::Step& step);
  void Settle(const engine::Step& step);
  void Forget();
  void Mark();
  // The process's figures, with the device's own records set apart, after
  // the allocator gave its free memory back.
  engine::ProcessResources::Figures ReadResources();
  void Inject(const engine::Step& step);
  void Check(const engine::Step& step);
  void CheckAtoms(const engine::Step& step);
  void CheckWatchdog(const engine::Step& step) EXCLUDES(watchdog_mu_);
  void CheckResources(const engine::Step& step);
  void Result(const engine::Step& step, bool held, const std::string& detail);

  std::string pass_;  // the running step's pass of its repeat blocks
  // How often each `inject` step has run: each run draws from its own seed.
  std::map<const engine::Step*, uint64_t> injections_;

  const Peers peers_;
  size_t expects_held_ = 0;
  size_t expects_failed_ = 0;
  bool display_note_given_ = false;
  std::optional<engine::ProcessResources::Figures> warm_up_;
  std::optional<engine::ProcessResources::Figures> last_check_;

  port::Mutex watchdog_mu_;
  port::CondVar watchdog_changed_;
  // The scenario's first `expect watchdog` step, null when it has none.
  const engine::Step* watchdog_step_ GUARDED_BY(watchdog_mu_) = nullptr;
  bool watchdog_fired_ GUARDED_BY(watchdog_mu_) = false;
};

}  // namespace simdevice
}  // namespace kova
