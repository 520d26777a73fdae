#include "tools/kova-sim/scenario_runner.h"

#include <thread>

#include "sim/nanoapp_payloads.h"

namespace kova {
namespace simdevice {

using sim::Step;

void ScenarioRunner::Run(const sim::Scenario& scenario,
                         std::chrono::steady_clock::time_point start) {
  for (const Step& step : scenario.steps) {
    // The scenario's own timeline: steps are timed, not waiting for anything.
    if (step.at) std::this_thread::sleep_until(start + *step.at);
    peers_.output->StepStarted(step);
    RunStep(step);
  }
}

void ScenarioRunner::RunStep(const Step& step) {
  SimOutput& output = *peers_.output;
  switch (step.kind) {
    case Step::Kind::kWait:
      std::this_thread::sleep_for(step.duration);
      break;
    case Step::Kind::kSpawn:
      peers_.host->Spawn(step.count);
      break;
    case Step::Kind::kCreate:
      if (!peers_.host->CreateStructuralHealth()) {
        output.Note("StructuralHealthClient::create() gave no client");
      }
      break;
    case Step::Kind::kStats:
      if (step.verb == "up") {
        peers_.stats->Publish();
      } else if (step.verb == "absent") {
        sim::FakeStatsService::Unpublish();
        sim::FakeStatsService::Undeclare();
      } else if (step.verb == "declared") {
        sim::FakeStatsService::Unpublish();
        sim::FakeStatsService::Declare();
      } else if (step.verb == "slow") {
        peers_.stats->SetDelay(step.duration);
      }
      break;
    case Step::Kind::kDisplay:
      if (peers_.backlight != nullptr) {
        peers_.backlight->SetState(step.text);
      } else if (!display_note_given_) {
        display_note_given_ = true;
        output.Note("display steps are skipped: this run has no display backlight");
      }
      break;
    case Step::Kind::kDaemon:
      if (step.verb == "stop") {
        peers_.socket->StopDaemon();
      } else {
        std::string error;
        const bool started = step.verb == "restart" ? peers_.socket->Restart(&error)
                                                    : peers_.socket->StartDaemon(&error);
        if (!started) output.Note("the daemon did not start: " + error);
      }
      break;
    case Step::Kind::kHal:
      if (step.verb == "die") {
        if (!peers_.hal->Kill()) output.Note("the HAL was not running");
      } else {
        peers_.hal->Publish();
      }
      break;
    case Step::Kind::kHubRestart:
      peers_.hal->HubRestart();
      break;
    case Step::Kind::kNanoappSend:
      SendFromNanoapp(step);
      break;
    case Step::Kind::kExpect: {
      const sim::ObservationLog::Result result = peers_.observations->Check(step.expect);
      (result.held ? expects_held_ : expects_failed_)++;
      output.ExpectResult(step, result.held, result.detail);
      break;
    }
  }
}

void ScenarioRunner::SendFromNanoapp(const Step& step) {
  sim::SimulatedNanoapps& nanoapps = *peers_.nanoapps;
  sim::SimulatedNanoapp* nanoapp = nanoapps.Find(step.nanoapp);
  bool sent = false;
  if (step.raw) {
    sent = nanoapp->SendRaw(step.messageType, step.payload);
  } else if (nanoapp == &nanoapps.dropDetect()) {
    const int version = static_cast<int>(step.messageType - sim::nanoapp_message::kDropEventV2) +
                        sim::kMinDropEventVersion;
    sent = nanoapps.dropDetect().SendDropBytes(version, step.payload);
  } else if (nanoapp == &nanoapps.ipHealth()) {
    sent = nanoapps.ipHealth().SendPeak(step.payload);
  } else if (nanoapp == &nanoapps.arBridge()) {
    sent = nanoapps.arBridge().SendMotion(step.payload);
  }
  if (!sent) {
    const bool enabled = nanoapp->enabled();
    peers_.output->Note(step.nanoapp + (enabled || step.raw || nanoapp == &nanoapps.dropDetect()
                                            ? " could not send: the transport refused it"
                                            : " did not send: its feature is disabled"));
  }
}

}  // namespace simdevice
}  // namespace kova
