/*
 * Shows how the library treats one ip_health message by feeding it to a throwaway client inside
 * AtomCapture and writing down the result. The message type and length decide whether the payload
 * is decoded, while the captured atoms decide the outcome returned.
 */
#include "tools/kova-msg/baro_payload_inspector.h"

#include <utils/StrongPointer.h>

#include <string>

#include "clients/ip_health_client.h"
#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/captured_report_writer.h"
#include "tools/kova-msg/payload_layouts.h"

namespace kova {
namespace msg {

namespace {

constexpr uint32_t kBaroPeak = 3;

// A client of this process that is never connected, so it never polls the
// display or sends anything.
class UnconnectedClient : public IpHealthClient {
 public:
  explicit UnconnectedClient(const ConstructionKey& key) : IpHealthClient(key) {}
};

}  // namespace

PayloadOutcome BaroPayloadInspector::Inspect(uint32_t messageType,
                                             const std::vector<uint8_t>& payload,
                                             FieldWriter& writer) {
  const android::sp<IpHealthClient> client = NanoappClient::Make<UnconnectedClient>();
  // The lambda may capture by reference because Run calls it on this thread before returning.
  const AtomCapture::Report report =
      AtomCapture::Run([&] { client->onNanoappMessage(messageType, payload); });
  // A longer payload still counts as a peak, with the surplus left to the handling note; type 3
  // one byte short of kSize does not, and neither does type 4 at any length.
  const bool isPeak = messageType == kBaroPeak && payload.size() >= IpHealthClient::BaroPeak::kSize;

  writer.Value("message_type",
               FieldScalar::Enum(messageType, messageType == kBaroPeak ? "barometric peak" : ""));
  writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
  std::string handling;
  if (isPeak) {
    handling = report.atoms.empty() ? "nothing reported" : "reported as atom 100047";
    handling += IgnoredBytesNote(payload.size(), IpHealthClient::BaroPeak::kSize);
  } else if (messageType == kBaroPeak) {
    handling = "dropped: a peak needs at least " + std::to_string(IpHealthClient::BaroPeak::kSize) +
               " bytes; the library logs it as an unhandled message type";
  } else {
    handling = "dropped: logged as an unhandled message type";
  }
  writer.Value("handling", FieldScalar::Text(handling));
  if (isPeak) {
    // FromBytes gets a bare pointer with no length, so the size test in isPeak must come first.
    const IpHealthClient::BaroPeak peak = IpHealthClient::BaroPeak::FromBytes(payload.data());
    PayloadLayouts::WritePayload(IpHealthClient::kNanoappId, messageType, payload, writer);
    writer.BeginObject("buckets");
    // Both buckets are worked out from the decoded values, not read from the captured atom, so
    // they are written even when nothing was reported.
    writer.Value("magnitude_bucket",
                 FieldScalar::Signed(client->magnitudeBucketId(peak.magnitudeHpa)));
    writer.Value("duration_bucket", FieldScalar::Signed(client->durationBucketId(peak.durationMs)));
    writer.EndObject();
  }
  WriteCapturedReport(report, writer);
  return report.atoms.empty() ? PayloadOutcome::kDropped : PayloadOutcome::kReported;
}

}  // namespace msg
}  // namespace kova
