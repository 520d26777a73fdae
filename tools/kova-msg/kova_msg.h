// KovaMsg: the command line of kova-msg, the message inspector for captured
// traffic. main() hands it the arguments and the standard streams; it parses
// them, reads the input and runs the inspector of the subcommand:
//
//   kova-msg decode [--json] [FILE | -]
//   kova-msg decode [--json] --hex HEX...
//   kova-msg payload [--json] NANOAPP TYPE [HEX...]
//
// Exit status: kOk; kRefused when the verifier refuses the buffer (decode)
// or the library would drop or ignore the message (payload); kUsage for bad
// arguments or input. Results go to `out`, refusals and errors to `err`.
// A class of static functions; one call per run, on the caller's thread.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kova {
namespace msg {

class KovaMsg {
 public:
  KovaMsg() = delete;

  static constexpr int kOk = 0;
  static constexpr int kRefused = 1;
  static constexpr int kUsage = 2;

  // `arguments` excludes the program name.
  static int Run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                 std::ostream& err);

  static const char* Usage();
};

}  // namespace msg
}  // namespace kova
