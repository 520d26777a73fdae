// Replayer: plays the nanoapps' side of a capture through the library (a
// scenario's `replay FILE` step; sim/scenarios/README.md says what a user
// sees). It reads the capture line by line as it plays, so that its memory
// stays flat however long the capture is, and walks the lines in order, as
// fast as the library keeps up, never by the captured times:
//  - a to_hub line of a nanoapp message (every HAL line; a packet line with
//    nanoapp= and type=) is a check: the library must send that message. The
//    line is settled by the first message of its nanoapp and type that
//    reached the nanoapp (OnHostMessage) and that no earlier line took,
//    counted from the start of the run, so that the library's own start-up
//    messages settle the capture's first lines whenever they came. It waits
//    for it at most `wait` and notes a line that did not come; as a replay
//    does nothing else meanwhile, each to_host or display line thus follows
//    every to_hub line above it, and a nanoapp's answer the host's message
//    that asked for it, as in the capture;
//  - a to_host line goes to the transport (Target::toHost) as its nanoapp's
//    message, and the replay goes on once the transport has handed it over
//    (Target::handedOver): the replay has one message of its own in the
//    transport at a time, as an event step, and it returns once its last
//    message was handed over;
//  - a display line sets the display (Target::display) once the messages
//    before it have crossed (Target::delivered), so that the change comes
//    after them as in the capture.
// A to_hub packet line without nanoapp and type (a nanoapp list request) is
// not checked. At the end it notes what it did.
//
// The scenario's parser reads a capture whole once (ForEachLine), to refuse
// its bad lines before anything runs; a line that no longer reads when the
// replay plays it (the file changed since) is noted and skipped.
//
// Owned by the simulated device; OnHostMessage is safe from any thread, Run
// runs on the scenario's thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "tools/kova-sim/engine/capture_record.h"

namespace kova {
namespace engine {

class HalTransport;
class SocketTransport;

class Replayer {
 public:
  // How long a to_hub line is waited for.
  static constexpr std::chrono::milliseconds kWait{5000};
  // The longest line of a capture that is read; a longer one is refused.
  static constexpr size_t kMaxLineBytes = 1024 * 1024;
  // How many lines that did not come a failure's detail names.
  static constexpr size_t kMissingShown = 3;

  // What a replay acts on.
  struct Target {
    // Hands a to_host line to the transport; false when it refused it.
    std::function<bool(const CaptureRecord& record)> toHost;
    // Waits (bounded) until the message that toHost took was handed to the
    // library; false when it was not in time.
    std::function<bool()> handedOver;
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
    size_t unread = 0;     // lines that did not read as the replay played them
    // The first kMissingShown lines that did not come, "FILE:LINE (WHAT)",
    // and "and N more" after them: "" when every line came.
    std::string missingLines;
  };

  // One line of a capture as ForEachLine read it: its record (none for a
  // comment or a blank line) or why it did not read.
  struct Line {
    int number = 0;
    const CaptureRecord* record = nullptr;
    const std::string* error = nullptr;  // "NAME:LINE: reason"
  };

  explicit Replayer(std::chrono::milliseconds wait = kWait) : wait_(wait) {}
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Reads the capture `in` (named `name` in errors) one line at a time and
  // hands each line that holds a record or an error to `each`, in order;
  // memory does not grow with the capture's length. Stops at the end of the
  // stream, after a header of another format version (an error), or when
  // `each` returns false. `*read_error`, when given, gets the errno of a
  // failed read (0 for none).
  static void ForEachLine(FILE* in, const std::string& name,
                          const std::function<bool(const Line& line)>& each,
                          int* read_error = nullptr);

  // A message from the library reached the nanoapp `nanoappId`.
  void OnHostMessage(uint64_t nanoappId, uint32_t messageType) EXCLUDES(mu_);

  // Plays the capture `in`, named `name` in notes.
  Result Run(FILE* in, const std::string& name, const Target& target) EXCLUDES(mu_);
  // Plays the capture file at `path`; one that cannot be opened is noted.
  Result Run(const std::string& path, const Target& target) EXCLUDES(mu_);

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
  // A replay under way.
  struct Playing {
    const std::string& name;
    const Target& target;
    Result result;
    bool displayNoted = false;  // that this run has no display
  };
  // Plays one record of the capture.
  void Play(const CaptureRecord& record, Playing* playing) EXCLUDES(mu_);
  void MissingLine(const CaptureRecord& record, Playing* playing);

  const std::chrono::milliseconds wait_;

  port::Mutex mu_;
  port::CondVar seen_changed_;
  // Messages from the library per nanoapp and type since the run began, and
  // those that a to_hub line took.
  std::map<Key, uint64_t> seen_ GUARDED_BY(mu_);
  std::map<Key, uint64_t> taken_ GUARDED_BY(mu_);
};

}  // namespace engine
}  // namespace kova
