// KovaMsg: the command line of kova-msg, the message inspector for captured
// traffic. main() hands it the arguments and the standard streams; it parses
// them, reads the input and runs the inspector of the subcommand:
//
//   kova-msg decode [--json | --brief] [FILE | -]
//   kova-msg decode [--json | --brief] --hex HEX...
//   kova-msg payload [--json] NANOAPP TYPE [HEX... | -]
//   kova-msg layouts [--json] [NANOAPP]
//   kova-msg --help | -h | --version
//
// Exit status: kOk; kRefused when the verifier refuses the buffer (decode)
// or the library would drop or ignore the message (payload); kUsage for bad
// arguments or input; kOutputError when the output could not be written.
// Results go to `out`, decode's as it reads its input. Refusals and errors
// go to `err` as one line ("kova-msg: ...", bad arguments with a pointer to
// --help); under --json they go to `out` instead, as one JSON
// object with an "error" field, except a failure to write `out` itself,
// which goes to `err` (as JSON under --json).
//
// A class of static functions; one call per run, on the caller's thread.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/exit_status.h"

namespace kova {
namespace msg {

class KovaMsg {
 public:
  KovaMsg() = delete;

  // Its statuses in the tools' table (tools/exit_status.h).
  static constexpr int kOk = exit_status::kOk;
  static constexpr int kRefused = exit_status::kFailed;
  static constexpr int kUsage = exit_status::kUsage;
  static constexpr int kOutputError = exit_status::kMsgOutputError;

  // Ends the output after `out` has been flushed, e.g. closes standard
  // output: returns 0, or the errno value of the failure.
  using CloseOutput = std::function<int()>;

  // Whether `in` is a terminal (main: isatty(0)): a command that reads it
  // then says on `err` that it waits for input.
  using InputIsTerminal = std::function<bool()>;

  // `arguments` excludes the program name. `closeOutput` (if any) runs
  // last; its failure is reported as a failure to write.
  static int Run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                 std::ostream& err, const CloseOutput& closeOutput = nullptr,
                 const InputIsTerminal& inputIsTerminal = nullptr);

  static const char* Usage();
  // "1.0.0": the project's version.
  static const char* Version();
};

}  // namespace msg
}  // namespace kova
