// ScenarioRunner: plays a scenario against the simulated device, one step
// after another on the calling thread: it waits for each step's time, acts on
// the peers (stats service, display, daemon or HAL, nanoapps), calls into the
// library through the host, and checks the expectations. It reports every
// step and result through SimOutput.
//
// Owned by main() and used from the main thread only (the daemon's parent
// thread must outlive the daemon, see SocketTransport). Every peer passed in
// must stay alive until Run() has returned; `hal` or `socket` is null when
// the other transport is in use, `backlight` when there is no display.
#pragma once

#include <chrono>
#include <memory>

#include "sim/fake_backlight.h"
#include "sim/hal_transport.h"
#include "sim/observation_log.h"
#include "sim/observed_stats_service.h"
#include "sim/scenario.h"
#include "sim/simulated_nanoapps.h"
#include "sim/socket_transport.h"
#include "tools/kova-sim/library_host.h"
#include "tools/kova-sim/sim_output.h"

namespace kova {
namespace simdevice {

class ScenarioRunner {
 public:
  struct Peers {
    sim::SimulatedNanoapps* nanoapps = nullptr;
    sim::ObservationLog* observations = nullptr;
    std::shared_ptr<sim::ObservedStatsService> stats;
    sim::FakeBacklight* backlight = nullptr;
    sim::HalTransport* hal = nullptr;
    sim::SocketTransport* socket = nullptr;
    LibraryHost* host = nullptr;
    SimOutput* output = nullptr;
  };

  explicit ScenarioRunner(Peers peers) : peers_(std::move(peers)) {}
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  // Runs every step; times count from `start`.
  void Run(const sim::Scenario& scenario, std::chrono::steady_clock::time_point start);

  size_t expectsHeld() const { return expects_held_; }
  size_t expectsFailed() const { return expects_failed_; }

 private:
  void RunStep(const sim::Step& step);
  void SendFromNanoapp(const sim::Step& step);

  const Peers peers_;
  size_t expects_held_ = 0;
  size_t expects_failed_ = 0;
  bool display_note_given_ = false;
};

}  // namespace simdevice
}  // namespace kova
