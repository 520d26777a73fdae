#include "tools/kova-sim/engine/replayer.h"

#include <cerrno>
#include <optional>

#include "sim/text/errno_text.h"
#include "tools/kova-sim/engine/capture_line.h"
#include "tools/kova-sim/engine/hal_transport.h"
#include "tools/kova-sim/engine/socket_transport.h"

namespace kova {
namespace engine {
namespace {

// Only records that pass this enter the pending list, as Settle()'s key and Described()
// dereference both optionals without a test.
bool Checkable(const CaptureRecord& record) {
  return record.nanoappId.has_value() && record.messageType.has_value();
}

std::string Described(const CaptureRecord& record) {
  return CaptureLine::NanoappWord(*record.nanoappId) + " type " +
         std::to_string(*record.messageType);
}

std::string Seconds(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  // 5000 ms reads "5 s", 1500 ms stays "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Reads the next line of `in` (without its "\n" or "\r\n") into `line`, at
// most Replayer::kMaxLineBytes of it: `*too_long` says when there was more.
// False at the end of the stream.
bool ReadLine(FILE* in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c = getc_unlocked(in);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc_unlocked(in)) {
    if (line->size() < Replayer::kMaxLineBytes) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

void Replayer::ForEachLine(FILE* in, const std::string& name,
                           const std::function<bool(const Line& line)>& each, int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  std::string text;
  std::string error;
  bool too_long = false;
  for (int number = 1; ReadLine(in, &text, &too_long); ++number) {
    Line line;
    line.number = number;
    std::string version;
    std::optional<CaptureRecord> record;
    bool go_on = true;
    if (too_long) {
      error = name + ":" + std::to_string(number) + ": the line is longer than " +
              std::to_string(kMaxLineBytes) + " bytes";
    } else if (number == 1 && CaptureLine::IsHeader(text, &version) &&
               version != std::to_string(CaptureLine::kVersion)) {
      error = name + ":1: the capture is of format version " + version + "; this reads version " +
              std::to_string(CaptureLine::kVersion);
      go_on = false;
    } else if (!CaptureLine::Parse(text, &record, &error)) {
      error = name + ":" + std::to_string(number) + ": " + error;
    } else if (!record) {
      continue;  // a comment or a blank line
    }
    if (record) {
      record->line = number;
      line.record = &*record;
    } else {
      line.error = &error;
    }
    if (!each(line) || !go_on) return;
  }
  if (read_error != nullptr && ferror(in)) *read_error = errno != 0 ? errno : EIO;
}

void Replayer::OnHostMessage(uint64_t nanoappId, uint32_t messageType) {
  port::MutexLock lock(&mu_);
  ++seen_[{nanoappId, messageType}];
  seen_changed_.SignalAll();
}

bool Replayer::Settle(const Key& key) {
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  port::MutexLock lock(&mu_);
  const auto came = [&]() REQUIRES(mu_) { return seen_[key] > taken_[key]; };
  if (!seen_changed_.WaitUntil(&mu_, deadline, came)) return false;
  ++taken_[key];
  return true;
}

void Replayer::MissingLine(const CaptureRecord& record, Playing* playing) {
  Result& result = playing->result;
  ++result.missing;
  const std::string where = playing->name + ":" + std::to_string(record.line);
  playing->target.note(where + ": the library did not send " + Described(record) + " within " +
                       Seconds(wait_));
  if (result.missing <= kMissingShown) {
    result.missingLines +=
        (result.missing == 1 ? "" : ", ") + where + " (" + Described(record) + ")";
  }
}

void Replayer::Play(const CaptureRecord& record, Playing* playing) {
  const Target& target = playing->target;
  Result& result = playing->result;
  const std::string where = playing->name + ":" + std::to_string(record.line);
  if (record.kind != CaptureRecord::Kind::kDisplay &&
      record.direction == CaptureRecord::Direction::kToHub) {
    if (!Checkable(record)) {
      ++result.unchecked;
    } else if (Settle({*record.nanoappId, *record.messageType})) {
      ++result.checked;
    } else {
      MissingLine(record, playing);
    }
    return;
  }
  if (record.kind == CaptureRecord::Kind::kDisplay) {
    if (!target.delivered()) {
      target.note(where + ": the messages before this display change were still in flight");
    }
    if (target.display(record.text)) {
      ++result.displays;
    } else if (!playing->displayNoted) {
      playing->displayNoted = true;
      target.note(where + ": display lines are skipped: this run has no display backlight");
    }
    return;
  }
  if (!target.toHost(record)) {
    ++result.refused;
    target.note(where + ": the transport refused the message");
    return;
  }
  ++result.sent;
  if (!target.handedOver()) {
    target.note(where +
                ": the transport did not hand the message over in time; the replay goes on");
  }
}

Replayer::Result Replayer::Run(FILE* in, const std::string& name, const Target& target) {
  Playing playing{name, target, Result(), false};
  int read_error = 0;
  ForEachLine(
      in, name,
      [&](const Line& line) {
        if (line.record != nullptr) {
          Play(*line.record, &playing);
        } else {
          ++playing.result.unread;
          target.note(*line.error + " (the line is skipped)");
        }
        return true;
      },
      &read_error);
  if (read_error != 0) {
    target.note(name +
                ": the replay stopped: cannot read the capture: " + text::ErrnoText(read_error));
  }
  const Result& result = playing.result;
  if (result.missing > kMissingShown) {
    playing.result.missingLines +=
        " and " + std::to_string(result.missing - kMissingShown) + " more";
  }
  target.note("replayed " + name + ": " + std::to_string(result.sent) + " messages to the host (" +
              std::to_string(result.refused) + " refused), " + std::to_string(result.checked) +
              " from the host as captured (" + std::to_string(result.missing) + " did not come, " +
              std::to_string(result.unchecked) + " not checked), " +
              std::to_string(result.displays) + " display changes");
  return result;
}

Replayer::Result Replayer::Run(const std::string& path, const Target& target) {
  FILE* in = fopen(path.c_str(), "re");
  if (in == nullptr) {
    Result result;
    target.note(path +
                ": the replay did not start: cannot read the capture: " + text::ErrnoText(errno));
    return result;
  }
  const Result result = Run(in, path, target);
  fclose(in);
  return result;
}

std::function<bool(const CaptureRecord& record)> Replayer::TransportSender(
    HalTransport* hal, SocketTransport* socket) {
  // The function keeps the bare pointers, so the transports must outlive it.
  return [hal, socket](const CaptureRecord& record) {
    if (record.kind == CaptureRecord::Kind::kPacket) {
      // On a run without the socket transport this is false, and Run() counts the packet as
      // refused.
      return socket != nullptr && socket->ReplayPacket(record.bytes);
    }
    if (hal != nullptr) {
      HalTransport::ContextHubMessage message;
      // An absent nanoapp or type is sent as 0, not refused here.
      message.nanoappId = static_cast<int64_t>(record.nanoappId.value_or(0));
      message.hostEndPoint = static_cast<char16_t>(record.hostEndpoint);
      message.messageType = static_cast<int32_t>(record.messageType.value_or(0));
      message.messageBody = record.bytes;
      message.permissions = record.permissions;
      message.isReliable = record.reliable;
      message.messageSequenceNumber = static_cast<int32_t>(record.sequenceNumber);
      return hal->Replay(std::move(message));
    }
    return socket != nullptr &&
           socket->ReplayMessage(record.nanoappId.value_or(0), record.messageType.value_or(0),
                                 record.hostEndpoint, record.bytes);
  };
}

}  // namespace engine
}  // namespace kova
