/*
 * Tells what a motion-state client would do with one message, by running the library's own client
 * on events and using fixed text for the other types. Inspect branches on the message type and
 * hands events to InspectEvent. There the client runs before the handling is written, because that
 * text, the atom and the outcome all come from the AtomCapture report. Each branch writes
 * message_type, payload_size and handling in that order; an event's decoded fields and captured
 * report follow.
 */
#include "tools/kova-msg/motion_payload_inspector.h"

#include <utils/StrongPointer.h>

#include <string>

#include "clients/motion_state_detect_client.h"
#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/captured_report_writer.h"
#include "tools/kova-msg/payload_layouts.h"

namespace kova {
namespace msg {

namespace {

using Payload = MotionStateDetectClient::MotionStateEventPayload;

constexpr uint32_t kFeatureDisabled = 2;
constexpr uint32_t kFeatureEnabled = 3;
constexpr uint32_t kMotionStateEvent = 4;
// The client's wake-ups per window, and its warning when they reach it.
constexpr uint32_t kDailyWakeupLimit = 64;
// Searched for in the captured log, so it has to match the client's warning text. If the two
// differ, an event at the limit is described as reported with its own state.
constexpr char kLimitLine[] = "Daily wakeup limit reached.";

// A client of this process that is never connected: it starts in a fresh
// window, and what it sends goes nowhere.
class UnconnectedClient : public MotionStateDetectClient {
 public:
  explicit UnconnectedClient(const ConstructionKey& key) : MotionStateDetectClient(key) {}
};

// A substring match, so a log line may carry other text around the warning.
bool ReachedTheLimit(const AtomCapture::Report& report) {
  for (const std::string& line : report.log) {
    if (line.find(kLimitLine) != std::string::npos) return true;
  }
  return false;
}

// What the client in a fresh window did with a decodable event, as its atom
// and its log show.
std::string EventHandling(const AtomCapture::Report& report) {
  // Without an atom the log does not matter: both texts below speak of a reported atom.
  if (report.atoms.empty()) return "nothing reported";
  if (ReachedTheLimit(report)) {
    return "reported as atom 100248 with state 0: the event's wake-ups reach the daily limit "
           "of " +
           std::to_string(kDailyWakeupLimit) +
           " even in a fresh window (count 0), so the client reports state 0 in place of the "
           "event's, logs a warning and sends DISABLE";
  }
  return "reported as atom 100248 with the event's state by a client in a fresh window (count "
         "0); a client with earlier wake-ups in its window may reach the daily limit of " +
         std::to_string(kDailyWakeupLimit) + " instead, then it reports state 0 and sends DISABLE";
}

// The client gets the message whatever its length, so that the report also shows what the library
// logs for one that is too short.
PayloadOutcome InspectEvent(const std::vector<uint8_t>& message, FieldWriter& writer) {
  writer.Value("message_type", FieldScalar::Enum(kMotionStateEvent, "motion-state event"));
  writer.Value("payload_size", FieldScalar::Unsigned(message.size()));
  const android::sp<MotionStateDetectClient> client = NanoappClient::Make<UnconnectedClient>();
  const AtomCapture::Report report =
      AtomCapture::Run([&] { client->onNanoappMessage(kMotionStateEvent, message); });
  // A message of exactly kSize bytes decodes; a longer one does too, and IgnoredBytesNote then
  // adds the surplus to the handling text.
  const bool decodable = message.size() >= Payload::kSize;
  std::string handling;
  if (!decodable) {
    handling = "dropped: an event needs at least " + std::to_string(Payload::kSize) +
               " bytes; the library logs that it is too short";
  } else {
    handling = EventHandling(report);
    handling += IgnoredBytesNote(message.size(), Payload::kSize);
  }
  writer.Value("handling", FieldScalar::Text(handling));
  // WritePayload hands the decoder a bare pointer without a length, so a short message must not
  // get there.
  if (decodable) {
    PayloadLayouts::WritePayload(MotionStateDetectClient::kNanoappId, kMotionStateEvent, message,
                                 writer);
  }
  WriteCapturedReport(report, writer);
  // The atom decides, not the length: an event long enough to decode that yields no atom still
  // counts as dropped.
  return report.atoms.empty() ? PayloadOutcome::kDropped : PayloadOutcome::kReported;
}

}  // namespace

PayloadOutcome MotionPayloadInspector::Inspect(uint32_t messageType,
                                               const std::vector<uint8_t>& payload,
                                               FieldWriter& writer) {
  switch (messageType) {
    // No client runs for the two feature types, so neither an atom nor a library log is written,
    // and of the payload just the size is shown.
    case kFeatureDisabled:
      writer.Value("message_type", FieldScalar::Enum(messageType, "feature disabled"));
      writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
      writer.Value("handling",
                   FieldScalar::Text("logged; the feature is enabled again at the end of the "
                                     "client's current window (at once when it has ended)"));
      return PayloadOutcome::kHandled;
    case kFeatureEnabled:
      writer.Value("message_type", FieldScalar::Enum(messageType, "feature enabled"));
      writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
      writer.Value("handling", FieldScalar::Text("logged; a new 24-hour window starts with a "
                                                 "wake-up count of 0"));
      return PayloadOutcome::kHandled;
    case kMotionStateEvent:
      return InspectEvent(payload, writer);
    default:
      // The empty name marks a type without a known meaning; its number is still written.
      writer.Value("message_type", FieldScalar::Enum(messageType, ""));
      writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
      writer.Value("handling",
                   FieldScalar::Text("dropped: logged as an unrecognized message type"));
      return PayloadOutcome::kDropped;
  }
}

}  // namespace msg
}  // namespace kova
