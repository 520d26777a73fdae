// kova-sim: the simulated device. It plays the host process of a phone, which
// loads libkovananoappclients.so and calls its entry point, and the device
// around it: the stats service, the context hub HAL or the CHRE daemon, the
// nanoapps on the hub and the display backlight, all driven by a scenario.
// It prints every atom that reaches the stats service, checks the scenario's
// expectations and ends with a summary. See README.md and
// sim/scenarios/README.md.
//
// main() reads the options and the scenario, checks that the run can
// start, splits the output from the library's log, and hands the rest to a
// SimDevice: building the peers, running the steps, the summary.
//
// Exit status: 0 when every expectation held, 1 when one failed, 2 when the
// run could not start (bad arguments, a bad scenario, a missing peer).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/private_namespace.h"
#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/scenario_parser.h"
#include "tools/kova-sim/fault_injector.h"
#include "tools/kova-sim/options.h"
#include "tools/kova-sim/sim_device.h"

namespace {

using kova::sim::TransportKind;
using kova::simdevice::Options;

// Reads the scenario and checks that this process can run it; false after
// saying why on standard error. Without --transport, the run takes the
// scenario's.
bool ReadyToRun(Options* options, bool private_namespace, const std::string& namespace_error,
                kova::sim::Scenario* scenario) {
  std::vector<std::string> errors;
  const std::optional<TransportKind> chosen =
      options->transportGiven ? std::optional<TransportKind>(options->transport) : std::nullopt;
  if (!kova::sim::ScenarioParser::ParseFile(options->scenario, chosen, options->params, scenario,
                                            &errors)) {
    for (const std::string& error : errors) fprintf(stderr, "%s\n", error.c_str());
    fprintf(stderr, "kova-sim: the scenario was refused\n");
    return false;
  }
  if (scenario->injectsFaults) {
    std::string error;
    if (!kova::simdevice::FaultInjector::Available(&error)) {
      fprintf(stderr, "kova-sim: the scenario injects faults, but %s\n", error.c_str());
      return false;
    }
  }
  options->transport = scenario->transport;
  if (options->transport == TransportKind::kSocket && !private_namespace) {
    fprintf(stderr,
            "kova-sim: the socket transport needs a private /dev/socket, and there is none (%s); "
            "use --transport hal\n",
            namespace_error.c_str());
    return false;
  }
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
  // A private /dev/socket, before any thread starts: the daemon's reserved
  // socket and the display backlight never touch the machine's own.
  std::string namespace_error;
  const bool private_namespace = kova::sim::EnterPrivateDevSocket(&namespace_error);

  Options options;
  if (!kova::simdevice::ParseOptions(argc, argv, &options)) return 2;
  kova::sim::Scenario scenario;
  if (!ReadyToRun(&options, private_namespace, namespace_error, &scenario)) return 2;

  FILE* log_stream = nullptr;
  FILE* stream = SplitOutput(options.log, &log_stream);
  if (stream == nullptr) return 2;

  // Never destroyed: Finish() ends the process (see sim_device.h).
  kova::simdevice::SimDevice device(options, scenario, stream, log_stream);
  device.Start(private_namespace, namespace_error);
  device.Play();
  device.Finish();
}
