#include "tools/kova-sim/sim_device.h"

#include <algorithm>
#include <utility>

#include "sim/faults/simulated_time.h"
#include "sim/private_namespace.h"
#include "tools/kova-sim/engine/process_resources.h"
#include "tools/kova-sim/log_sink.h"
#include "tools/kova-sim/process_exit.h"

namespace kova {
namespace simdevice {
namespace {

bool AdvancesTime(const engine::Scenario& scenario) {
  return std::any_of(scenario.steps.begin(), scenario.steps.end(), [](const engine::Step& step) {
    return step.kind == engine::Step::Kind::kAdvance;
  });
}

bool Replays(const engine::Scenario& scenario) {
  return std::any_of(scenario.steps.begin(), scenario.steps.end(), [](const engine::Step& step) {
    return step.kind == engine::Step::Kind::kReplay;
  });
}

}  // namespace

SimDevice::SimDevice(const Options& options, const engine::Scenario& scenario, SimOutput* output,
                     FILE* log_stream)
    : options_(options),
      scenario_(scenario),
      output_(*output),
      start_(std::chrono::steady_clock::now()),
      hal_(options.transport == engine::TransportKind::kHal
               ? std::make_unique<engine::HalTransport>(&nanoapps_)
               : nullptr),
      accounting_([this] { return ProducedAtoms(); },
                  [this] { return stats_ != nullptr ? stats_->LostCount() : 0; }) {
  output_.Begin(start_);
  output_.OnWriteFailure([] { RunStopper::RequestStop(); });
  InstallLogSink(log_stream);
}

uint64_t SimDevice::ProducedAtoms() {
  uint64_t produced = 0;
  for (engine::SimulatedNanoapp* nanoapp : nanoapps_.All()) produced += nanoapp->counters().atoms;
  produced += hal_ ? hal_->ReplayedAtoms() : socket_ ? socket_->ReplayedAtoms() : 0;
  return produced - (hal_ ? hal_->LostAtoms() : socket_ ? socket_->LostAtoms() : 0);
}

void SimDevice::InstallLogSink(FILE* log_stream) {
  LogSink::Listeners listeners;
  listeners.dropped = [this](engine::AtomAccounting::DropReason reason) {
    accounting_.Dropped(reason);
    observations_.AddDropped();
  };
  listeners.watchdog = [this](const std::string& message) {
    ScenarioRunner* runner = runner_for_watchdog_.load();
    if (runner != nullptr) {
      runner->WatchdogFired(message);
    } else {
      output_.Failure("the HAL watchdog fired: " + message);
    }
  };
  listeners.writeFailed = [this](const std::string& reason) {
    {
      port::MutexLock lock(&end_mu_);
      log_error_ = reason;
    }
    RunStopper::RequestStop();
  };
  LogSink::Install(log_stream, std::move(listeners));
}

void SimDevice::NoteScenario() {
  std::string parameters;
  for (const auto& [name, value] : scenario_.parameters) {
    parameters += ", " + name + "=" + std::to_string(value);
  }
  output_.Note("scenario " + options_.scenario + ", " + engine::TransportName(options_.transport) +
               " transport" + parameters);
}

void SimDevice::Start(bool private_namespace, const std::string& namespace_error) {
  NoteScenario();
  // Before any peer or the library starts a thread: a wait that is already
  // blocked when simulated time comes on stays a real one.
  if (AdvancesTime(scenario_)) {
    faults::SimulateTime();
    output_.Note(
        "simulated time: advance steps move the monotonic and boot clocks of this process");
  }
  MountBacklight(private_namespace, namespace_error);
  nanoapps_.SetObserver([this](const engine::SimulatedNanoapp& nanoapp, uint32_t type) {
    observations_.AddHostMessage(nanoapp.name(), type);
    replayer_.OnHostMessage(nanoapp.id(), type);
  });
  PublishStats();
  OpenCapture();
  StartTransport();
  // Before the library is loaded, so that its thread is there at every
  // resources mark and check.
  if (scenario_.injectsFaults) {
    injector_ =
        std::make_unique<FaultInjector>([this](const std::string& text) { output_.Detail(text); });
  }
  MakeRunner();
  LoadLibrary();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options_.timeout) deadline = start_ + *options_.timeout;
  stopper_ = std::make_unique<RunStopper>(
      deadline, [this](const RunStopper::Stop& stop) { StopEarly(stop); });
}

void SimDevice::MakeRunner() {
  ScenarioRunner::Peers peers;
  peers.nanoapps = &nanoapps_;
  peers.observations = &observations_;
  peers.stats = stats_;
  peers.backlight = backlight_.get();
  peers.hal = hal_.get();
  peers.socket = socket_.get();
  peers.host = &host_;
  peers.output = &output_;
  peers.accounting = &accounting_;
  peers.injector = injector_.get();
  peers.replayer = &replayer_;
  peers.capture = capture_.get();
  runner_ = std::make_unique<ScenarioRunner>(peers);
  runner_for_watchdog_.store(runner_.get());
}

// The display backlight: the library reads its own sysfs path, which this
// process sees as a FUSE file of its own.
void SimDevice::MountBacklight(bool private_namespace, const std::string& namespace_error) {
  std::string error;
  if (!private_namespace) {
    error = "no private mount namespace (" + namespace_error + ")";
  } else if (sim::MakePrivateBacklightDir(&error)) {
    backlight_ = std::make_unique<sim::FakeBacklight>("On\n");
    if (!backlight_->Mount(sim::kBacklightDir, &error)) backlight_.reset();
  }
  if (backlight_ == nullptr) {
    output_.Note("no display backlight (" + error + "): running without display changes");
  }
}

void SimDevice::PublishStats() {
  stats_ = ndk::SharedRefBase::make<engine::ObservedStatsService>(
      [this](const aidl::android::frameworks::stats::VendorAtom& atom, bool accepted) {
        if (!accepted) {
          // The service's own record: the library is not told.
          output_.Note("the stats service refused atom " + std::to_string(atom.atomId));
          accounting_.Refused();
          observations_.AddRefused();
          return;
        }
        output_.Atom(atom);
        accounting_.Delivered(atom.atomId);
        observations_.AddAtom(atom);
      });
  stats_->Publish();
}

void SimDevice::OpenCapture() {
  if (options_.capture.empty()) return;
  std::string error;
  capture_ = engine::CaptureWriter::Open(options_.capture,
                                         std::string("kova-sim, ") +
                                             engine::TransportName(options_.transport) +
                                             " transport, scenario " + options_.scenario,
                                         start_, &error);
  if (capture_ == nullptr) {
    output_.Error(error);
    End(WrittenStatus(exit_status::kUsage));
  }
}

void SimDevice::StartTransport() {
  // A scenario that replays a capture has it play the nanoapps' part: they
  // do not answer the host's messages themselves.
  const bool muted = Replays(scenario_);
  if (hal_) {
    hal_->SetCapture(capture_.get());
    hal_->MuteAnswers(muted);
    hal_->Start([this] { observations_.AddConnection(); });
    return;
  }
  socket_ = std::make_unique<engine::SocketTransport>(&nanoapps_, options_.daemon, "chre",
                                                      [this] { observations_.AddConnection(); });
  socket_->SetCapture(capture_.get());
  socket_->MuteAnswers(muted);
  std::string error;
  if (!socket_->StartDaemon(&error)) {
    output_.Error(error);
    End(WrittenStatus(exit_status::kUsage));
  }
}

void SimDevice::LoadLibrary() {
  std::string error;
  if (!host_.Load(options_.library, &error)) {
    output_.Error("cannot load the library: " + error);
    End(WrittenStatus(exit_status::kUsage));
  }
}

void SimDevice::Play() {
  runner_->Run(scenario_, start_);
  // Nothing is failed once the steps have run: the summary and the way out
  // see the library's calls as they are.
  if (injector_) injector_->Stop();
}

SimOutput::Summary SimDevice::Summarise(bool partial) {
  SimOutput::Summary summary;
  summary.partial = partial;
  summary.transport = engine::TransportName(options_.transport);
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const engine::AtomAccounting::Figures figures = accounting_.figures();
  summary.atoms = figures.deliveredById;
  summary.producedAtoms = figures.produced;
  summary.refusedAtoms = figures.refused;
  summary.lostAtoms = figures.lost;
  summary.droppedAtoms = figures.dropped;
  for (const auto& [reason, count] : figures.droppedBy) {
    summary.droppedBy[engine::AtomAccounting::DropReasonName(reason)] = count;
  }
  SummariseNanoapps(&summary);
  summary.reconnections = hal_ ? hal_->Reconnections() : socket_->Reconnections();
  summary.undelivered = hal_ ? hal_->Undelivered() : socket_->Undelivered();
  if (capture_ != nullptr) {
    summary.capture =
        SimOutput::CaptureSummary{capture_->path(), capture_->Lines(), capture_->Error()};
  }
  if (partial) {
    // The runner's figures belong to the scenario's thread, which may still
    // be running a step; the end is now, as it is.
    summary.end = engine::ProcessResources::Read();
  } else if (runner_->lastCheck()) {
    summary.warmUp = runner_->warmUp();
    summary.end = *runner_->lastCheck();
  } else {
    summary.warmUp = runner_->warmUp();
    constexpr std::chrono::seconds kQuiet{10};
    (void)runner_->Quiesce(kQuiet);
    summary.end = engine::ProcessResources::Read();
  }
  if (injector_) summary.faultsInjected = injector_->Totals();
  summary.expectsHeld = output_.held();
  summary.expectsFailed = output_.failed();
  return summary;
}

void SimDevice::SummariseNanoapps(SimOutput::Summary* summary) {
  for (engine::SimulatedNanoapp* nanoapp : nanoapps_.All()) {
    const engine::SimulatedNanoapp::Counters counters = nanoapp->counters();
    SimOutput::NanoappSummary row;
    row.name = nanoapp->name();
    for (const auto& [type, count] : counters.received) {
      row.fromHost[nanoapp->HostMessageName(type)] += count;
    }
    row.toHost = counters.sent;
    row.unsent = counters.unsent;
    row.withheld = counters.withheld;
    summary->nanoapps.push_back(row);
  }
}

void SimDevice::NoteCapture() {
  const uint64_t muted = hal_ ? hal_->MutedAnswers() : socket_->MutedAnswers();
  if (muted > 0) {
    output_.Note("the nanoapps did not send " + std::to_string(muted) +
                 " answers of their own: the replayed capture plays their part");
  }
  if (capture_ == nullptr) return;
  const std::string error = capture_->Error();
  if (!error.empty()) output_.Failure("the capture is incomplete: " + error);
}

void SimDevice::Finish() {
  if (!ClaimEnd()) AwaitEnd();
  NoteCapture();
  const SimOutput::Summary summary = Summarise(/*partial=*/false);
  output_.Print(summary);
  // An incomplete capture is output that could not be written, whatever
  // the expectations say.
  int status = summary.expectsFailed == 0 ? exit_status::kOk : exit_status::kFailed;
  if (summary.capture && !summary.capture->error.empty()) status = kWriteFailed;
  status = WrittenStatus(status);
  // The library has no stop call and its threads run until the process ends;
  // see process_exit.h for why the run ends here without unwinding.
  if (hal_) hal_->Stop();
  if (socket_) socket_->StopDaemon();
  End(status);
}

void SimDevice::StopEarly(const RunStopper::Stop& stop) {
  // The run is ending from here on (or was already): a further signal
  // ends the process at once.
  RunStopper::LetSignalsEndTheProcess();
  if (!ClaimEnd()) return;
  const int status =
      stop.cause == RunStopper::Stop::Cause::kWriteFailure ? kWriteFailed : ReportStop(stop);
  // As at the end of a run: the fake HAL's threads are joined (their
  // deliveries finish first), so none is left behind unjoined.
  if (hal_) hal_->Stop();
  End(WrittenStatus(status));
}

int SimDevice::ReportStop(const RunStopper::Stop& stop) {
  // As at the end of the steps: the summary sees the library's calls as
  // they are.
  if (injector_) injector_->Stop();
  int status = kTimedOut;
  if (stop.cause == RunStopper::Stop::Cause::kTimeout) {
    const int64_t ms = options_.timeout->count();
    output_.Stopped(
        "timeout", "",
        "the run passed its --timeout of " +
            (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms"));
  } else {
    const char* name = RunStopper::SignalName(stop.signal);
    output_.Stopped("signal", name, std::string("interrupted by ") + name);
    // As a shell reports a death by that signal.
    status = exit_status::kSignalBase + stop.signal;
  }
  output_.Print(Summarise(/*partial=*/true));
  return status;
}

bool SimDevice::ClaimEnd() {
  port::MutexLock lock(&end_mu_);
  if (ending_) return false;
  ending_ = true;
  return true;
}

void SimDevice::AwaitEnd() {
  port::MutexLock lock(&end_mu_);
  for (;;) never_.Wait(&end_mu_);
}

int SimDevice::WrittenStatus(int status) {
  const bool written = output_.Close();
  std::string log_error;
  {
    port::MutexLock lock(&end_mu_);
    log_error = log_error_;
  }
  if (!written) {
    output_.ErrorText("kova-sim: cannot write the output: " + output_.writeError());
  } else if (!log_error.empty()) {
    output_.ErrorText("kova-sim: cannot write the log " +
                      (options_.log == "-" ? std::string("to standard error") : options_.log) +
                      ": " + log_error);
  } else {
    return status;
  }
  return kWriteFailed;
}

void SimDevice::End(int status) {
  // The backlight's file system is served by a thread of this process. A
  // reader caught in a request when the leak check stops every thread would
  // wait for it forever, so it goes first: readers then see the file gone.
  if (backlight_) backlight_->Unmount();
  ProcessExit::Now(status);
}

}  // namespace simdevice
}  // namespace kova
