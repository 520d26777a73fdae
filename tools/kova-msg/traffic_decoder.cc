#include "tools/kova-msg/traffic_decoder.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "chre/protocol/chre_message_handlers.h"
#include "chre/protocol/host_protocol_host.h"
#include "tools/kova-msg/host_message_inspector.h"
#include "tools/kova-msg/host_message_splitter.h"
#include "tools/kova-msg/kova_msg.h"
#include "tools/kova-msg/payload_inspector.h"
#include "tools/kova-sim/engine/capture_line.h"

namespace kova {
namespace msg {

namespace {

using engine::CaptureRecord;

// The nanoapp message in a verified packet, if it holds one.
class NanoappMessageOf : public android::chre::IChreMessageHandlers {
 public:
  // Decoding runs inside the constructor and calls back into the handlers below, so the fields are
  // final once the object exists. Their initialisers have run by then, which leaves `found` false
  // when no nanoapp message arrives. The packet must already verify.
  explicit NanoappMessageOf(const std::vector<uint8_t>& packet) {
    android::chre::HostProtocolHost::decodeMessageFromChre(packet.data(), packet.size(), *this);
  }
  void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override {
    found = true;
    nanoappId = message.nanoapp_id;
    messageType = message.message_type;
    // A copy, so the payload stays usable after the decoder's message object is gone.
    payload = message.message;
  }
  bool handleOtherMessage(const ::chre::fbs::MessageContainerT&) override { return true; }

  bool found = false;
  uint64_t nanoappId = 0;
  uint32_t messageType = 0;
  std::vector<uint8_t> payload;
};

// What the entries came to, for the exit status and the line on err.
// Each list of places holds the first kMaxPlaces, and counts the rest.
struct Places {
  static constexpr size_t kMaxPlaces = 20;
  std::vector<std::string> first;
  size_t count = 0;

  void Add(std::string place) {
    if (count++ < kMaxPlaces) first.push_back(std::move(place));
  }
  bool empty() const { return count == 0; }
  size_t size() const { return count; }
};

struct Tally {
  bool refused = false;  // a message refused or dropped, bytes without one
  bool badLine = false;  // a capture's line that did not read
  size_t entries = 0;
  Places where;     // of the entries that did not decode
  Places trailing;  // of the messages with trailing bytes

  static std::string Place(const TrafficEntry& entry) {
    return entry.line > 0 ? "line " + std::to_string(entry.line)
                          : "offset " + std::to_string(entry.offset.value_or(0));
  }
  void Failed(const TrafficEntry& entry, bool isBadLine) {
    (isBadLine ? badLine : refused) = true;
    where.Add(Place(entry));
  }
  // `offset`: where the trailing bytes start, in the input's bytes (or, for
  // a capture's line, in its packet).
  void Trailing(const TrafficEntry& entry, size_t offset, size_t count) {
    std::string place = std::to_string(count) + (count == 1 ? " byte at " : " bytes at ");
    if (entry.line > 0) place += "line " + std::to_string(entry.line) + " ";
    trailing.Add(place + "offset " + std::to_string(offset));
  }
};

std::string Joined(const Places& places) {
  std::string text;
  for (const std::string& place : places.first) text += (text.empty() ? "" : ", ") + place;
  if (places.count > places.first.size()) {
    text += " and " + std::to_string(places.count - places.first.size()) + " more";
  }
  return text;
}

// The line on err about trailing bytes, which the library would accept.
void NoteTrailing(const Places& places, std::ostream& err) {
  if (places.empty()) return;
  err << "kova-msg: note: bytes after a host message that hold none, which the library's "
         "verifier accepts as part of it: "
      << Joined(places) << "\n";
}

// The bytes after a message that hold none: "trailing_bytes", and where they
// start ("trailing_offset", as the entry's "offset") and how many they are.
void WriteTrailing(const uint8_t* trailing, size_t count, size_t offset, FieldWriter& writer) {
  writer.Value("trailing_bytes", FieldScalar::Bytes(trailing, count));
  writer.Value("trailing_offset", FieldScalar::Unsigned(offset));
  writer.Value("trailing_count", FieldScalar::Unsigned(count));
}

// "decoded": the payload as `kova-msg payload` prints it, for a message to the
// host of a nanoapp that kova-msg knows. False when the library would drop it.
bool WriteDecoded(uint64_t nanoappId, uint32_t messageType, const std::vector<uint8_t>& payload,
                  FieldWriter& writer) {
  // The longest ID takes "0x", 16 digits and the closing null, 19 characters in all.
  char id[24];
  snprintf(id, sizeof(id), "0x%llx", static_cast<unsigned long long>(nanoappId));
  uint64_t known = 0;
  // A nanoapp that is not known is no failure: the entry gets no "decoded" object and still counts
  // as decoded. `known` is not used afterwards.
  if (!PayloadInspector::FindNanoapp(id, &known)) return true;
  writer.BeginObject("decoded");
  // The outcome is kept until the object is closed, so a dropped payload still leaves the writer's
  // begin and end calls paired.
  const PayloadOutcome outcome = PayloadInspector::Inspect(nanoappId, messageType, payload, writer);
  writer.EndObject();
  return outcome != PayloadOutcome::kDropped;
}

void WriteWhere(const TrafficEntry& entry, FieldWriter& writer) {
  if (entry.line > 0) writer.Value("line", FieldScalar::Signed(entry.line));
  // Tests for presence, not for a value above 0: offset 0 is a real place, the start of the input.
  if (entry.offset) writer.Value("offset", FieldScalar::Unsigned(*entry.offset));
}

// The nanoapp message's nanoapp and type, in the same place for both
// transports.
void WriteNanoapp(uint64_t id, uint32_t messageType, FieldWriter& writer) {
  std::string word = engine::CaptureLine::NanoappWord(id);
  if (word.rfind("0x", 0) == 0) {
    // An ID without a name, in the case of every other hex number.
    char hex[24];
    snprintf(hex, sizeof hex, "0x%016" PRIX64, id);
    word = hex;
  }
  writer.Value("nanoapp", FieldScalar::Text(word));
  writer.Value("nanoapp_id", FieldScalar::Id(id));
  writer.Value("message_type", FieldScalar::Unsigned(messageType));
}

// The HAL message's fields by the capture's names for them.
bool WriteHalMessage(const CaptureRecord& record, FieldWriter& writer) {
  const uint64_t id = record.nanoappId.value_or(0);
  writer.Value("transport", FieldScalar::Text("hal"));
  WriteNanoapp(id, record.messageType.value_or(0), writer);
  writer.Value("endpoint", FieldScalar::Unsigned(record.hostEndpoint, /*showHex=*/true));
  writer.BeginList("permissions", record.permissions.size());
  for (const std::string& name : record.permissions) writer.Value("", FieldScalar::Text(name));
  writer.EndList();
  writer.Value("reliable", FieldScalar::Bool(record.reliable));
  writer.Value("seq", FieldScalar::Unsigned(record.sequenceNumber));
  writer.Value("payload", FieldScalar::Bytes(record.bytes));
  if (record.direction != CaptureRecord::Direction::kToHost) return true;
  return WriteDecoded(id, record.messageType.value_or(0), record.bytes, writer);
}

// False when the packet was refused or held a message that the library
// would drop; `trailing` gets the number of bytes after its message.
bool WritePacket(const CaptureRecord& record, FieldWriter& writer, size_t* trailing) {
  writer.Value("transport", FieldScalar::Text("socket"));
  if (record.client) {
    writer.Value("client", *record.client == CaptureRecord::kEveryClient
                               ? FieldScalar::Text("all")
                               : FieldScalar::Unsigned(static_cast<uint64_t>(*record.client)));
  }
  const size_t length =
      HostMessageSplitter::MessageLength(record.bytes.data(), record.bytes.size());
  if (length == 0) {
    writer.Value("refused", FieldScalar::Text(HostMessageInspector::Refusal(record.bytes)));
    writer.Value("bytes", FieldScalar::Bytes(record.bytes));
    return false;
  }
  const std::vector<uint8_t> message(record.bytes.begin(),
                                     record.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  const NanoappMessageOf nanoapp(message);
  if (nanoapp.found) WriteNanoapp(nanoapp.nanoappId, nanoapp.messageType, writer);
  writer.BeginObject("packet");
  HostMessageInspector::Write(message, writer);
  writer.EndObject();
  *trailing = record.bytes.size() - length;
  if (*trailing > 0) WriteTrailing(record.bytes.data() + length, *trailing, length, writer);
  if (nanoapp.found && record.direction == CaptureRecord::Direction::kToHost) {
    return WriteDecoded(nanoapp.nanoappId, nanoapp.messageType, nanoapp.payload, writer);
  }
  return true;
}

// False when the record did not decode.
bool WriteRecord(const CaptureRecord& record, FieldWriter& writer, size_t* trailing) {
  if (record.time)
    writer.Value("time", FieldScalar::Float(*record.time, /*singlePrecision=*/false));
  if (record.kind == CaptureRecord::Kind::kDisplay) {
    writer.Value("display", FieldScalar::Text(record.text));
    return true;
  }
  writer.Value("direction",
               FieldScalar::Text(record.direction == CaptureRecord::Direction::kToHost ? "to_host"
                                                                                       : "to_hub"));
  return record.kind == CaptureRecord::Kind::kPacket ? WritePacket(record, writer, trailing)
                                                     : WriteHalMessage(record, writer);
}

void WriteHostMessage(const TrafficEntry& entry, FieldWriter& writer, Tally* tally) {
  HostMessageInspector::Write(entry.bytes, writer);
  if (entry.trailing.empty()) return;
  WriteTrailing(entry.trailing.data(), entry.trailing.size(), entry.trailingOffset, writer);
  tally->Trailing(entry, entry.trailingOffset, entry.trailing.size());
}

void WriteEntry(const TrafficEntry& entry, FieldWriter& writer, Tally* tally) {
  writer.BeginObject("");
  WriteWhere(entry, writer);
  switch (entry.kind) {
    case TrafficEntry::Kind::kHostMessage:
      WriteHostMessage(entry, writer, tally);
      break;
    case TrafficEntry::Kind::kRecord: {
      size_t trailing = 0;
      if (!WriteRecord(entry.record, writer, &trailing)) tally->Failed(entry, /*isBadLine=*/false);
      if (trailing > 0) {
        tally->Trailing(entry, entry.record.bytes.size() - trailing, trailing);
      }
      break;
    }
    case TrafficEntry::Kind::kUnreadable:
      writer.Value("error", FieldScalar::Text(entry.error));
      if (entry.offset) writer.Value("bytes", FieldScalar::Bytes(entry.bytes));
      // Bytes that hold no message were read; a line that does not read was not.
      tally->Failed(entry, /*isBadLine=*/!entry.offset.has_value());
      break;
  }
  writer.EndObject();
}

}  // namespace

bool TrafficDecoder::RefusedWhole(Traffic::Form form, const TrafficEntry& entry) {
  return form != Traffic::Form::kCapture && entry.kind == TrafficEntry::Kind::kUnreadable &&
         entry.offset.value_or(1) == 0;
}

const TrafficEntry* TrafficDecoder::RefusedWhole(const Traffic& traffic) {
  if (traffic.entries.size() != 1 || !RefusedWhole(traffic.form, traffic.entries[0])) {
    return nullptr;
  }
  return &traffic.entries[0];
}

int TrafficDecoder::Write(bool single, const NextEntry& next, FieldWriter& writer,
                          std::ostream& err, std::string* error) {
  error->clear();
  Tally tally;
  TrafficEntry entry;
  if (single) {
    // As a single message always printed.
    if (next(&entry, error)) WriteHostMessage(entry, writer, &tally);
    NoteTrailing(tally.trailing, err);
    return KovaMsg::kOk;
  }
  writer.BeginList("messages", FieldWriter::kStreamed);
  while (next(&entry, error)) {
    ++tally.entries;
    WriteEntry(entry, writer, &tally);
  }
  writer.EndList();
  NoteTrailing(tally.trailing, err);
  if (!tally.where.empty()) {
    err << "kova-msg: " << tally.where.size() << " of " << tally.entries
        << " entries did not decode (" << Joined(tally.where) << ")\n";
  }
  if (!error->empty() || tally.badLine) return KovaMsg::kUsage;
  return tally.where.empty() ? KovaMsg::kOk : KovaMsg::kRefused;
}

}  // namespace msg
}  // namespace kova
