// The exit statuses of the three tools, kova-sim, kova-msg and
// kova-chre-daemon: one table for all of them, which README.md ("Exit
// status of the tools") lists in full. A number means the same in every tool
// that ends with it, but for 3: kova-sim's --timeout and kova-msg's failed
// write both stay 3, as each tool's users already check for them; kova-sim
// and the daemon end with 4 when their output cannot be written.
#pragma once

namespace kova {
namespace exit_status {

// Every tool: done; for kova-sim, every expectation held.
constexpr int kOk = 0;
// kova-sim: an expectation failed. kova-msg: the verifier refused the buffer,
// or the library would drop the payload. The daemon: it cannot listen,
// kova-sim is gone, or the control channel cannot be written.
constexpr int kFailed = 1;
// Every tool: bad arguments. kova-sim: the run could not start (a scenario
// refused, a peer missing). kova-msg: bad input.
constexpr int kUsage = 2;
// kova-sim: --timeout passed.
constexpr int kTimedOut = 3;
// kova-msg: its output could not be written (kova-sim's 3 is kTimedOut).
constexpr int kMsgOutputError = 3;
// kova-sim and the daemon: the output (kova-sim's log and capture too)
// could not be written.
constexpr int kOutputError = 4;
// kova-sim: 128 + N when signal N stopped the run, as a shell reports a death
// by that signal: 130 for SIGINT, 143 for SIGTERM.
constexpr int kSignalBase = 128;
// kova-sim: SIGABRT, the HAL watchdog's abort (the C library's own status).
constexpr int kAborted = 134;

}  // namespace exit_status
}  // namespace kova
