#include "tools/kova-msg/structural_health_payload_inspector.h"

#include <utils/StrongPointer.h>

#include "clients/structural_health_client.h"
#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/captured_report_writer.h"

namespace kova {
namespace msg {

namespace {

// A client of this process that is never connected: it never enables the
// aggregation nor starts its poller.
class UnconnectedClient : public StructuralHealthClient {
 public:
  explicit UnconnectedClient(const ConstructionKey& key) : StructuralHealthClient(key) {}
};

}  // namespace

PayloadOutcome StructuralHealthPayloadInspector::Inspect(uint32_t messageType,
                                                         const std::vector<uint8_t>& payload,
                                                         FieldWriter& writer) {
  const android::sp<StructuralHealthClient> client = NanoappClient::Make<UnconnectedClient>();
  const AtomCapture::Report report =
      AtomCapture::Run([&] { client->onNanoappMessage(messageType, payload); });
  writer.Value("message_type", FieldScalar::Enum(messageType, ""));
  writer.Value("payload_size", FieldScalar::Unsigned(payload.size()));
  writer.Value("handling", FieldScalar::Text("dropped: the client expects no message from this "
                                             "nanoapp and logs each one"));
  WriteCapturedReport(report, writer);
  return report.atoms.empty() ? PayloadOutcome::kDropped : PayloadOutcome::kReported;
}

}  // namespace msg
}  // namespace kova
