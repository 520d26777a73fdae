// kova-sim: the simulated device. It plays the host process of a phone, which
// loads libkovananoappclients.so and calls its entry point, and the device
// around it: the stats service, the context hub HAL or the CHRE daemon, the
// nanoapps on the hub and the display backlight, all driven by a scenario.
// It prints every atom that reaches the stats service, checks the scenario's
// expectations and ends with a summary. See README.md and
// sim/scenarios/README.md.
//
// main() finds its own files, reads the options and the scenario (and with
// --check prints its plan and stops there), checks that the run can start,
// splits the output from the library's log, and hands the rest to a
// SimDevice: building the peers, running the steps, the summary.
//
// Exit status: 0 when every expectation held, 1 when one failed, 2 when the
// run could not start (bad arguments, a bad scenario, a missing peer), 3
// when --timeout passed, 4 when the output could not be written, 128 + N
// for signal N (SIGINT 130, SIGTERM 143), 134 when the HAL watchdog aborted
// the process: the tools' table in tools/exit_status.h. Usage() in
// options.cc says the same.
#include <android-base/no_destructor.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults/faults.h"
#include "sim/private_namespace.h"
#include "sim/text/errno_text.h"
#include "sim/text/print_text.h"
#include "tools/exit_status.h"
#include "tools/kova-sim/engine/process_resources.h"
#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/engine/scenario_parser.h"
#include "tools/kova-sim/fault_injector.h"
#include "tools/kova-sim/options.h"
#include "tools/kova-sim/own_paths.h"
#include "tools/kova-sim/run_stopper.h"
#include "tools/kova-sim/sim_device.h"
#include "tools/kova-sim/sim_output.h"

namespace {

using kova::engine::TransportKind;
using kova::simdevice::Options;
using kova::simdevice::SimDevice;
using kova::simdevice::SimOutput;
using kova::text::ErrnoText;

// Prints `text` (--help, --version) and closes standard output; the exit
// status, SimDevice::kWriteFailed when the text could not be written.
int PrintText(const char* text) {
  return kova::text::PrintText("kova-sim", text, SimDevice::kWriteFailed);
}

// Closes the output: `status`, or kWriteFailed after saying why on
// standard error when the output could not be written.
int Closed(SimOutput* output, int status) {
  if (output->Close()) return status;
  output->ErrorText("kova-sim: cannot write the output: " + output->writeError());
  return SimDevice::kWriteFailed;
}

// Reads the scenario; false after printing the refusals. Without
// --transport, the run takes the scenario's.
bool ReadScenario(Options* options, SimOutput* output, kova::engine::Scenario* scenario) {
  std::vector<std::string> errors;
  const std::optional<TransportKind> chosen =
      options->transportGiven ? std::optional<TransportKind>(options->transport) : std::nullopt;
  if (kova::engine::ScenarioParser::ParseFile(options->scenario, chosen, options->params, scenario,
                                              &errors)) {
    options->transport = scenario->transport;
    return true;
  }
  output->Refusals(scenario->file, errors);
  output->Error("the scenario was refused");
  return false;
}

// Fills in kova-sim's own files that the command line left out and reads
// the scenario; false after saying why. The files are completed before the
// scenario is read (it may be the default one) and again after, for the
// daemon of a scenario that chose the socket transport.
bool CompleteAndRead(const kova::simdevice::OwnPaths& own, Options* options, SimOutput* output,
                     kova::engine::Scenario* scenario) {
  std::string error;
  if (!own.Complete(options, &error)) {
    output->Error(error);
    return false;
  }
  if (!ReadScenario(options, output, scenario)) return false;
  if (own.Complete(options, &error)) return true;
  output->Error(error);
  return false;
}

// Checks that this process can run the scenario; false after saying why.
bool ReadyToRun(const Options& options, const kova::engine::Scenario& scenario,
                bool private_namespace, const std::string& namespace_error, SimOutput* output) {
  if (scenario.injectsFaults) {
    std::string error;
    if (!kova::simdevice::FaultInjector::Available(&error)) {
      output->Error("the scenario injects faults, but " + error);
      return false;
    }
  }
  const bool advances =
      std::any_of(scenario.steps.begin(), scenario.steps.end(), [](const kova::engine::Step& step) {
        return step.kind == kova::engine::Step::Kind::kAdvance;
      });
  if (advances && !kova::faults::Interposing()) {
    output->Error(
        "the scenario advances time, but the fault-injection layer does not interpose this "
        "process's calls");
    return false;
  }
  if (options.transport == TransportKind::kSocket && !private_namespace) {
    output->Error("the socket transport needs a private /dev/socket, and there is none (" +
                  namespace_error + "); use --transport hal");
    return false;
  }
  return true;
}

// The simulated device's own output stream: standard output as it is now,
// before SplitLog() sends the descriptor elsewhere. Null when there is none.
FILE* OwnOutput() {
  const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  FILE* output = own >= 0 ? fdopen(own, "w") : nullptr;
  if (output == nullptr && own >= 0) close(own);
  return output;
}

// Opens the log destination, and sends the library's copies of its log
// lines nowhere. The CHRE classes write each line to the Android log and a
// copy to standard output (or, for errors, standard error); the log sink
// already writes every line once, as logcat shows it, so a copy would be a
// second line. Standard output's descriptor goes to /dev/null, and the C
// library's `stderr` stream (which the copies of errors name) becomes one
// on /dev/null while descriptor 2 stays: sanitizer and C library reports
// still reach the terminal, and kova-sim's own errors go to the original
// stream that `output` holds. False after saying why the log cannot be
// written; `*log_stream` is null when the log is discarded.
bool SplitLog(const std::string& log, SimOutput* output, FILE** log_stream) {
  FILE* const original_stderr = stderr;
  *log_stream = nullptr;
  if (log == "-") {
    *log_stream = original_stderr;
  } else if (!log.empty()) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    *log_stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (*log_stream == nullptr) {
      output->Error("cannot write the log " + log + ": " + ErrnoText(errno));
      if (fd >= 0) close(fd);
      return false;
    }
  }
  fflush(stdout);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  if (FILE* discard = fopen("/dev/null", "we")) stderr = discard;
  return true;
}

// The simulated device's output, on its own stream; null after saying on
// standard error why there is none.
SimOutput* OpenOutput(const Options& options) {
  FILE* const stream = OwnOutput();
  if (stream == nullptr) {
    fprintf(stderr, "kova-sim: cannot write the output: %s\n", ErrnoText(errno).c_str());
    return nullptr;
  }
  // Never destroyed: the device's threads print until the process ends.
  static android::base::NoDestructor<SimOutput> output_storage(stream, stderr, options.json,
                                                               options.quiet);
  return output_storage.get();
}

// Enters the private /dev/socket, checks that the run can start, splits the
// log and runs the device, whose Finish() ends the process; the exit status
// when the run cannot start.
int Run(const Options& options, const kova::engine::Scenario& scenario, SimOutput* output) {
  // A private /dev/socket, before any thread starts (without root, the
  // process enters a user namespace of its own for it, which the kernel
  // refuses to a process with threads): the daemon's reserved socket and
  // the display backlight never touch the machine's own.
  std::string namespace_error;
  const bool private_namespace = kova::sim::EnterPrivateDevSocket(&namespace_error);
  if (!ReadyToRun(options, scenario, private_namespace, namespace_error, output)) {
    return Closed(output, kova::exit_status::kUsage);
  }
  FILE* log_stream = nullptr;
  if (!SplitLog(options.log, output, &log_stream)) return Closed(output, kova::exit_status::kUsage);

  // Never destroyed: Finish() ends the process (see sim_device.h).
  SimDevice device(options, scenario, output, log_stream);
  device.Start(private_namespace, namespace_error);
  device.Play();
  device.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  // kova-sim's own files, found from its executable's path while that path
  // is still this process's own: before the namespace below (own_paths.h).
  const kova::simdevice::OwnPaths own = kova::simdevice::OwnPaths::Find(argv[0]);
  // Before any thread starts, so that every thread inherits the mask and
  // the signals reach the stopper only (run_stopper.h).
  kova::simdevice::RunStopper::BlockSignals();
  kova::engine::ProcessResources::UseOneArena();

  Options options;
  kova::simdevice::OptionError option_error;
  const bool parsed = kova::simdevice::ParseOptions(argc, argv, &options, &option_error);
  if (parsed && options.action == Options::Action::kHelp) {
    return PrintText(kova::simdevice::Usage());
  }
  if (parsed && options.action == Options::Action::kVersion) {
    return PrintText("kova-sim " KOVA_VERSION "\n");
  }
  SimOutput* const output = OpenOutput(options);
  if (output == nullptr) return SimDevice::kWriteFailed;
  if (!parsed) {
    output->Error(option_error.reason, kova::simdevice::HelpPointer());
    return Closed(output, kova::exit_status::kUsage);
  }
  kova::engine::Scenario scenario;
  if (!CompleteAndRead(own, &options, output, &scenario))
    return Closed(output, kova::exit_status::kUsage);
  if (options.action == Options::Action::kCheck) {
    output->Plan(scenario, options.transport);
    return Closed(output, kova::exit_status::kOk);
  }
  return Run(options, scenario, output);
}
