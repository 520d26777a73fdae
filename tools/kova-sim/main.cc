// kova-sim: the simulated device. It plays the host process of a phone, which
// loads libkovananoappclients.so and calls its entry point, and the device
// around it: the stats service, the context hub HAL or the CHRE daemon, the
// nanoapps on the hub and the display backlight, all driven by a scenario.
// It prints every atom that reaches the stats service, checks the scenario's
// expectations and ends with a summary. See README.md and
// sim/scenarios/README.md.
//
// Exit status: 0 when every expectation held, 1 when one failed, 2 when the
// run could not start (bad arguments, a bad scenario, a missing peer).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/fake_backlight.h"
#include "sim/private_namespace.h"
#include "tools/kova-sim/engine/atom_accounting.h"
#include "tools/kova-sim/engine/hal_transport.h"
#include "tools/kova-sim/engine/observation_log.h"
#include "tools/kova-sim/engine/observed_stats_service.h"
#include "tools/kova-sim/engine/process_resources.h"
#include "tools/kova-sim/engine/scenario_parser.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"
#include "tools/kova-sim/engine/socket_transport.h"
#include "tools/kova-sim/fault_injector.h"
#include "tools/kova-sim/library_host.h"
#include "tools/kova-sim/log_sink.h"
#include "tools/kova-sim/process_exit.h"
#include "tools/kova-sim/scenario_runner.h"
#include "tools/kova-sim/sim_output.h"

namespace {

using kova::sim::TransportKind;

constexpr const char* kUsage =
    "usage: kova-sim [--transport hal|socket] [--json] [--quiet] [--log FILE|-]\n"
    "                [--param NAME=N]... [--library PATH] [--daemon PATH] [SCENARIO]\n"
    "\n"
    "Runs SCENARIO (default: the bundled default scenario) on the simulated device.\n"
    "  --transport hal     the context hub HAL is declared and running (default)\n"
    "  --transport socket  no HAL: the CHRE daemon listens on \"chre\" in a process of its own\n"
    "  --json              one JSON object per output line\n"
    "  --quiet             only notes, failures and the summary (no atoms, steps or held\n"
    "                      expectations)\n"
    "  --param NAME=N      the scenario's parameter NAME (a 'param NAME=N' line) is N\n"
    "  --log FILE          the library's log lines go to FILE (- for standard error);\n"
    "                      without it they are discarded\n"
    "  --library PATH      libkovananoappclients.so (default: next to kova-sim)\n"
    "  --daemon PATH       kova-chre-daemon (default: next to kova-sim)\n"
    "Exit status: 0 every expectation held, 1 one failed, 2 the run could not start.\n";

struct Options {
  TransportKind transport = TransportKind::kHal;
  bool json = false;
  bool quiet = false;
  kova::sim::ScenarioParser::Parameters params;
  std::string log;
  std::string library;
  std::string daemon;
  std::string scenario;
};

std::string OwnDirectory() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  std::string self(path.data(), static_cast<size_t>(length));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        *out = arg.substr(equals + 1);
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    auto is = [&](const char* name) {
      return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      exit(0);
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (is("--param")) {
      const size_t equals = value(&text) ? text.find('=') : std::string::npos;
      if (equals == std::string::npos || equals == 0) {
        fprintf(stderr, "kova-sim: --param takes NAME=N\n");
        return false;
      }
      options->params[text.substr(0, equals)] = text.substr(equals + 1);
    } else if (is("--transport")) {
      if (!value(&text) || (text != "hal" && text != "socket")) {
        fprintf(stderr, "kova-sim: --transport takes hal or socket\n");
        return false;
      }
      options->transport = text == "hal" ? TransportKind::kHal : TransportKind::kSocket;
    } else if (is("--log")) {
      if (!value(&options->log)) return false;
    } else if (is("--library")) {
      if (!value(&options->library)) return false;
    } else if (is("--daemon")) {
      if (!value(&options->daemon)) return false;
    } else if (!arg.empty() && arg[0] == '-') {
      fprintf(stderr, "kova-sim: unknown option %s\n%s", arg.c_str(), kUsage);
      return false;
    } else if (options->scenario.empty()) {
      options->scenario = arg;
    } else {
      fprintf(stderr, "kova-sim: one scenario at a time\n%s", kUsage);
      return false;
    }
  }
  const std::string own = OwnDirectory();
  if (options->library.empty()) options->library = own + "/libkovananoappclients.so";
  if (options->daemon.empty()) options->daemon = own + "/kova-chre-daemon";
  if (options->scenario.empty()) options->scenario = KOVA_DEFAULT_SCENARIO;
  return true;
}

// Gives the simulated device its own output stream and sends the process's
// standard output, where the library's CHRE classes copy their log lines, to
// the log destination instead. Returns the device's stream.
FILE* SplitOutput(const std::string& log, FILE** log_stream) {
  const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  FILE* output = own >= 0 ? fdopen(own, "w") : nullptr;
  if (output == nullptr) return nullptr;
  int target = -1;
  if (log == "-") {
    target = dup(STDERR_FILENO);
  } else if (!log.empty()) {
    target = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (target < 0) {
      fprintf(stderr, "kova-sim: cannot write the log %s: %s\n", log.c_str(), strerror(errno));
      return nullptr;
    }
  } else {
    target = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  fflush(stdout);
  dup2(target, STDOUT_FILENO);
  close(target);
  *log_stream = log.empty() ? nullptr : stdout;
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova;
  // A private /dev/socket, before any thread starts: the daemon's reserved
  // socket and the display backlight never touch the machine's own.
  std::string namespace_error;
  const bool private_namespace = sim::EnterPrivateDevSocket(&namespace_error);

  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  sim::Scenario scenario;
  std::vector<std::string> errors;
  if (!sim::ScenarioParser::ParseFile(options.scenario, options.transport, options.params,
                                      &scenario, &errors)) {
    for (const std::string& error : errors) fprintf(stderr, "%s\n", error.c_str());
    fprintf(stderr, "kova-sim: the scenario was refused\n");
    return 2;
  }
  if (scenario.injectsFaults) {
    std::string error;
    if (!simdevice::FaultInjector::Available(&error)) {
      fprintf(stderr, "kova-sim: the scenario injects faults, but %s\n", error.c_str());
      return 2;
    }
  }
  if (options.transport == TransportKind::kSocket && !private_namespace) {
    fprintf(stderr,
            "kova-sim: the socket transport needs a private /dev/socket, and there is none (%s); "
            "use --transport hal\n",
            namespace_error.c_str());
    return 2;
  }

  FILE* log_stream = nullptr;
  FILE* stream = SplitOutput(options.log, &log_stream);
  if (stream == nullptr) return 2;
  const auto start = std::chrono::steady_clock::now();

  sim::SimulatedNanoapps nanoapps;
  sim::ObservationLog observations;
  std::unique_ptr<sim::HalTransport> hal;
  std::unique_ptr<sim::SocketTransport> socket;
  if (options.transport == TransportKind::kHal) hal = std::make_unique<sim::HalTransport>(&nanoapps);
  // What the library must have produced: the atoms of every message that it
  // received, by the nanoapps' protocols, less those that the transport
  // never passed on (a dead HAL, a daemon without clients).
  sim::AtomAccounting accounting([&nanoapps, &hal, &socket]() -> uint64_t {
    uint64_t produced = 0;
    for (sim::SimulatedNanoapp* nanoapp : nanoapps.All()) produced += nanoapp->counters().atoms;
    return produced - (hal ? hal->LostAtoms() : socket ? socket->LostAtoms() : 0);
  });
  // Set once the runner exists; the watchdog cannot fire before the library
  // is loaded, which is later.
  std::atomic<simdevice::ScenarioRunner*> runner_for_watchdog{nullptr};
  simdevice::SimOutput output(stream, options.json, options.quiet, start);
  simdevice::LogSink::Listeners listeners;
  listeners.dropped = [&accounting, &observations](sim::AtomAccounting::DropReason reason) {
    accounting.Dropped(reason);
    observations.AddDropped();
  };
  listeners.watchdog = [&runner_for_watchdog, &output](const std::string& message) {
    simdevice::ScenarioRunner* runner = runner_for_watchdog.load();
    if (runner != nullptr) {
      runner->WatchdogFired(message);
    } else {
      output.Failure("the HAL watchdog fired: " + message);
    }
  };
  simdevice::LogSink::Install(log_stream, start, std::move(listeners));

  std::string parameters;
  for (const auto& [name, value] : scenario.parameters) {
    parameters += ", " + name + "=" + std::to_string(value);
  }
  output.Note("scenario " + options.scenario + ", " + sim::TransportName(options.transport) +
              " transport" + parameters);

  // The display backlight: the library reads its own sysfs path, which this
  // process sees as a FUSE file of its own.
  std::unique_ptr<sim::FakeBacklight> backlight;
  {
    std::string error;
    if (!private_namespace) {
      error = "no private mount namespace (" + namespace_error + ")";
    } else if (sim::MakePrivateBacklightDir(&error)) {
      backlight = std::make_unique<sim::FakeBacklight>("On\n");
      if (!backlight->Mount(sim::kBacklightDir, &error)) backlight.reset();
    }
    if (backlight == nullptr) {
      output.Note("no display backlight (" + error + "): running without display changes");
    }
  }

  nanoapps.SetObserver([&observations](const sim::SimulatedNanoapp& nanoapp, uint32_t type) {
    observations.AddHostMessage(nanoapp.name(), type);
  });
  auto stats = ndk::SharedRefBase::make<sim::ObservedStatsService>(
      [&observations, &output, &accounting](
          const aidl::android::frameworks::stats::VendorAtom& atom, bool accepted) {
        if (!accepted) {
          output.Note("the stats service refused atom " + std::to_string(atom.atomId));
          return;
        }
        output.Atom(atom);
        accounting.Delivered(atom.atomId);
        observations.AddAtom(atom);
      });
  stats->Publish();

  if (hal) {
    hal->Start([&observations] { observations.AddConnection(); });
  } else {
    socket = std::make_unique<sim::SocketTransport>(&nanoapps, options.daemon, "chre",
                                                    [&observations] { observations.AddConnection(); });
    std::string error;
    if (!socket->StartDaemon(&error)) {
      fprintf(stderr, "kova-sim: %s\n", error.c_str());
      simdevice::ProcessExit::Now(2);
    }
  }

  // Before the library is loaded, so that its thread is there at every
  // resources mark and check.
  std::unique_ptr<simdevice::FaultInjector> injector;
  if (scenario.injectsFaults) {
    injector = std::make_unique<simdevice::FaultInjector>(
        [&output](const std::string& text) { output.Detail(text); });
  }

  simdevice::LibraryHost host;
  simdevice::ScenarioRunner::Peers peers;
  peers.nanoapps = &nanoapps;
  peers.observations = &observations;
  peers.stats = stats;
  peers.backlight = backlight.get();
  peers.hal = hal.get();
  peers.socket = socket.get();
  peers.host = &host;
  peers.output = &output;
  peers.accounting = &accounting;
  peers.injector = injector.get();
  simdevice::ScenarioRunner runner(peers);
  runner_for_watchdog.store(&runner);
  {
    std::string error;
    if (!host.Load(options.library, &error)) {
      fprintf(stderr, "kova-sim: cannot load the library: %s\n", error.c_str());
      simdevice::ProcessExit::Now(2);
    }
  }
  runner.Run(scenario, start);
  // Nothing is failed once the steps have run: the summary and the way out
  // see the library's calls as they are.
  if (injector) injector->Stop();

  simdevice::SimOutput::Summary summary;
  summary.transport = sim::TransportName(options.transport);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const sim::AtomAccounting::Figures figures = accounting.figures();
  summary.atoms = figures.deliveredById;
  summary.producedAtoms = figures.produced;
  summary.droppedAtoms = figures.dropped;
  for (const auto& [reason, count] : figures.droppedBy) {
    summary.droppedBy[sim::AtomAccounting::DropReasonName(reason)] = count;
  }
  for (sim::SimulatedNanoapp* nanoapp : nanoapps.All()) {
    const sim::SimulatedNanoapp::Counters counters = nanoapp->counters();
    simdevice::SimOutput::NanoappSummary row;
    row.name = nanoapp->name();
    for (const auto& [type, count] : counters.received) {
      row.fromHost[nanoapp->HostMessageName(type)] += count;
    }
    row.toHost = counters.sent;
    row.unsent = counters.unsent;
    row.withheld = counters.withheld;
    summary.nanoapps.push_back(row);
  }
  summary.reconnections = hal ? hal->Reconnections() : socket->Reconnections();
  summary.undelivered = hal ? hal->Undelivered() : socket->Undelivered();
  summary.warmUp = runner.warmUp();
  if (runner.lastCheck()) {
    summary.end = *runner.lastCheck();
  } else {
    constexpr std::chrono::seconds kQuiet{10};
    (void)runner.Quiesce(kQuiet);
    summary.end = sim::ProcessResources::Read();
  }
  if (injector) summary.faultsInjected = injector->Totals();
  summary.expectsHeld = runner.expectsHeld();
  summary.expectsFailed = runner.expectsFailed();
  output.Print(summary);
  fflush(stream);

  // The library has no stop call and its threads run until the process ends;
  // see process_exit.h for why the run ends here without unwinding.
  if (hal) hal->Stop();
  if (socket) socket->StopDaemon();
  // The backlight's file system is served by a thread of this process. A
  // reader caught in a request when the leak check stops every thread would
  // wait for it forever, so it goes first: readers then see the file gone.
  if (backlight) backlight->Unmount();
  simdevice::ProcessExit::Now(summary.expectsFailed == 0 ? 0 : 1);
}
