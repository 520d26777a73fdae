// Replayer: plays the nanoapps' side of a capture through the library (a
// scenario's `replay FILE` step; sim/scenarios/README.md says what a user
// sees). It walks the capture's lines in order, as fast as the library keeps
// up, never by the captured times:
//  - a to_hub line of a nanoapp message (every HAL line; a packet line with
//    nanoapp= and type=) is a check: the library must send that message. The
//    line is settled by the first message of its nanoapp and type that
//    reached the nanoapp (OnHostMessage) and that no earlier line took,
//    counted from the start of the run, so that the library's own start-up
//    messages settle the capture's first lines whenever they came;
//  - before each to_host or display line, every to_hub line above it must be
//    settled: it waits for each at most `wait`, notes each that did not come
//    and goes on. So a nanoapp's answer follows the host's message that
//    asked for it, as in the capture;
//  - a to_host line goes to the transport (Target::toHost) as its nanoapp's
//    message; a display line sets the display (Target::display) once the
//    messages before it have crossed (Target::delivered), so that the change
//    comes after them as in the capture.
// A to_hub packet line without nanoapp and type (a nanoapp list request) is
// not checked. At the end it settles the to_hub lines left and notes what it
// did.
//
// Owned by the simulated device; OnHostMessage is safe from any thread, Run
// runs on the scenario's thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/capture_reader.h"

namespace kova {
namespace sim {

class HalTransport;
class SocketTransport;

class Replayer {
 public:
  // How long a to_hub line is waited for.
  static constexpr std::chrono::milliseconds kWait{5000};

  // What a replay acts on.
  struct Target {
    // Hands a to_host line to the transport; false when it refused it.
    std::function<bool(const CaptureRecord& record)> toHost;
    // Sets the display's state file to this text; false when there is none.
    std::function<bool(const std::string& text)> display;
    // Waits (bounded) until the messages handed to the transport have
    // crossed; false when they did not in time.
    std::function<bool()> delivered;
    // A note for the device's output.
    std::function<void(const std::string& text)> note;
  };

  // What one replay did.
  struct Result {
    size_t sent = 0;       // to_host lines that the transport took
    size_t refused = 0;    // to_host lines that it refused
    size_t checked = 0;    // to_hub lines settled by the library's message
    size_t missing = 0;    // to_hub lines whose message did not come
    size_t unchecked = 0;  // to_hub lines without a nanoapp message to check
    size_t displays = 0;   // display lines carried out
  };

  explicit Replayer(std::chrono::milliseconds wait = kWait) : wait_(wait) {}
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // A message from the library reached the nanoapp `nanoappId`.
  void OnHostMessage(uint64_t nanoappId, uint32_t messageType) EXCLUDES(mu_);

  Result Run(const Capture& capture, const Target& target) EXCLUDES(mu_);

  // The Target::toHost of the simulated device's transport (one of the two
  // is null): a HAL line as a ContextHubMessage with its fields on the HAL
  // transport, or as a nanoapp message with its nanoapp, type, endpoint and
  // payload on the socket transport; a packet line's bytes as a packet (the
  // socket transport only). The transports count the replayed atoms.
  static std::function<bool(const CaptureRecord& record)> TransportSender(HalTransport* hal,
                                                                          SocketTransport* socket);

 private:
  using Key = std::pair<uint64_t, uint32_t>;  // nanoapp ID, message type

  // Waits at most `wait_` until a message of `key` that no line took has
  // come, and takes it; false when none came.
  bool Settle(const Key& key) EXCLUDES(mu_);

  const std::chrono::milliseconds wait_;

  port::Mutex mu_;
  port::CondVar seen_changed_;
  // Messages from the library per nanoapp and type since the run began, and
  // those that a to_hub line took.
  std::map<Key, uint64_t> seen_ GUARDED_BY(mu_);
  std::map<Key, uint64_t> taken_ GUARDED_BY(mu_);
};

}  // namespace sim
}  // namespace kova
