#include "tools/kova-sim/engine/replayer.h"

#include <vector>

#include "tools/kova-sim/engine/capture_line.h"
#include "tools/kova-sim/engine/hal_transport.h"
#include "tools/kova-sim/engine/socket_transport.h"

namespace kova {
namespace sim {
namespace {

bool Checkable(const CaptureRecord& record) {
  return record.nanoappId.has_value() && record.messageType.has_value();
}

std::string Described(const CaptureRecord& record) {
  return CaptureLine::NanoappWord(*record.nanoappId) + " type " +
         std::to_string(*record.messageType);
}

std::string Seconds(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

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

Replayer::Result Replayer::Run(const Capture& capture, const Target& target) {
  Result result;
  std::vector<const CaptureRecord*> pending;  // to_hub lines not settled yet
  const auto settle_pending = [&] {
    for (const CaptureRecord* record : pending) {
      if (Settle({*record->nanoappId, *record->messageType})) {
        ++result.checked;
        continue;
      }
      ++result.missing;
      target.note(capture.name + ":" + std::to_string(record->line) +
                  ": the library did not send " + Described(*record) + " within " + Seconds(wait_));
    }
    pending.clear();
  };
  bool display_noted = false;
  for (const CaptureRecord& record : capture.records) {
    if (record.kind != CaptureRecord::Kind::kDisplay &&
        record.direction == CaptureRecord::Direction::kToHub) {
      if (Checkable(record)) {
        pending.push_back(&record);
      } else {
        ++result.unchecked;
      }
      continue;
    }
    settle_pending();
    if (record.kind == CaptureRecord::Kind::kDisplay) {
      if (!target.delivered()) {
        target.note(capture.name + ":" + std::to_string(record.line) +
                    ": the messages before this display change were still in flight");
      }
      if (target.display(record.text)) {
        ++result.displays;
      } else if (!display_noted) {
        display_noted = true;
        target.note(capture.name + ":" + std::to_string(record.line) +
                    ": display lines are skipped: this run has no display backlight");
      }
    } else if (target.toHost(record)) {
      ++result.sent;
    } else {
      ++result.refused;
      target.note(capture.name + ":" + std::to_string(record.line) +
                  ": the transport refused the message");
    }
  }
  settle_pending();
  target.note("replayed " + capture.name + ": " + std::to_string(result.sent) +
              " messages to the host (" + std::to_string(result.refused) + " refused), " +
              std::to_string(result.checked) + " from the host as captured (" +
              std::to_string(result.missing) + " did not come, " +
              std::to_string(result.unchecked) + " not checked), " +
              std::to_string(result.displays) + " display changes");
  return result;
}

std::function<bool(const CaptureRecord& record)> Replayer::TransportSender(
    HalTransport* hal, SocketTransport* socket) {
  return [hal, socket](const CaptureRecord& record) {
    if (record.kind == CaptureRecord::Kind::kPacket) {
      return socket != nullptr && socket->ReplayPacket(record.bytes);
    }
    if (hal != nullptr) {
      HalTransport::ContextHubMessage message;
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

}  // namespace sim
}  // namespace kova
