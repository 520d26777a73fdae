// Fuzzes kova-msg's inputs through the tool's own logic (KovaMsg::Run and the
// pieces that it calls), never the program. The first input byte picks what
// the rest is:
//   0  decode's input (a file or standard input): raw bytes, or hex text
//      that it detects and parses;
//   1  decode --hex: the arguments, separated by zero bytes;
//   2  payload: a nanoapp and message type (see PayloadCommand), then the
//      payload bytes, given as hex in one of several forms, or the hex text
//      itself.
// Every input runs in text and in JSON. Properties that must hold are checked
// with a trap, so libFuzzer reports them like a crash:
//   - any input: a status of the tool's, printable text, strict JSON;
//   - input that is one buffer (OneBuffer): a buffer that verifies is
//     printed, status 0, nothing on err; one that does not gets status 1
//     and the refusal (on err, or under --json as an object on out), with
//     the check that failed named: RefusalExplainer's walk fails exactly the
//     buffers that the verifier refuses; input that does not read (bad hex)
//     or holds no bytes gets status 2 and the reason;
//   - the JSON output is one strict JSON object (fuzz/json_value.h: no
//     duplicate keys, valid UTF-8; an output of megabytes only has its shape
//     checked); the text output is lines of printable UTF-8;
//   - hex round-trips: a buffer read from hex is what HexText::Encode of it
//     parses to, and decode --hex of that encoding prints what the raw bytes
//     print;
//   - payload: the fields name the nanoapp and the payload's size, and every
//     atom that the library reports arrives (AtomCapture's marker within its
//     bound); the payload's raw bytes on standard input (unless they read as
//     hex text) print what its hex arguments print.
// The CHRE log lines are discarded; run with KOVA_FUZZ_LOGS=1 to see them.
// The library's own lines during payload mode are part of the output.
#include <android/log.h>
#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_host.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/json_value.h"
#include "fuzz/message_bytes.h"
#include "tools/kova-msg/hex_text.h"
#include "tools/kova-msg/host_message_inspector.h"
#include "tools/kova-msg/kova_msg.h"
#include "tools/kova-msg/message_input.h"
#include "tools/kova-msg/payload_inspector.h"
#include "tools/kova-msg/refusal_explainer.h"
#include "tools/kova-msg/traffic_decoder.h"
#include "tools/kova-msg/traffic_input.h"
#include "tools/kova-sim/engine/nanoapp_payloads.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::HostProtocolHost;
using kova::msg::HexText;
using kova::msg::HostMessageInspector;
using kova::msg::KovaMsg;
using kova::msg::MessageInput;
using kova::msg::PayloadInspector;
using Json = nlohmann::ordered_json;
using kova::msg::FieldScalar;
using kova::msg::RefusalExplainer;
using kova::msg::Traffic;
using kova::msg::TrafficDecoder;
using kova::msg::TrafficEntry;
using kova::msg::TrafficInput;
using Bytes = std::vector<uint8_t>;
using kova::fuzz::Encoded;
using kova::fuzz::Finished;
using kova::fuzz::Packed;
using kova::fuzz::TextBytes;

// The largest input: more than a host message frame, as hex text.
constexpr size_t kMaxInputSize = 65536;

enum Mode : uint8_t { kDecodeInput = 0, kDecodeHexArguments = 1, kPayload = 2, kModes = 3 };

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

Result Run(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  Result result;
  result.status = KovaMsg::Run(arguments, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// Outputs larger than this are not parsed into a tree. A buffer of a few
// kilobytes can print megabytes: a vector whose elements all point at one
// table, itself with such a vector, prints that table once per path, up to
// the verifier's limit on tables.
constexpr size_t kLargeOutput = 1 << 20;

Json ParseJson(const std::string& text) {
  try {
    return kova::fuzz::ParseStrictJson(text);
  } catch (const std::exception&) {
    __builtin_trap();
  }
}

// The shape of JSON, in one pass without a tree: strings closed and free of
// raw control characters, brackets balanced, nothing after the value.
void CheckJsonShape(const std::string& text) {
  std::vector<char> closers;
  bool inString = false;
  bool ended = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      check(static_cast<unsigned char>(c) >= 0x20);
      if (c == '\\') {
        ++i;
        check(i < text.size() && text[i] != '\0' && strchr("\"\\/bfnrtu", text[i]) != nullptr);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    check(!ended || isspace(static_cast<unsigned char>(c)));
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      check(!closers.empty() && closers.back() == c);
      closers.pop_back();
      ended = closers.empty();
    }
  }
  check(ended && !inString);
}

// The JSON output: an object that CheckRoot accepts; parsed in full unless
// it is large.
template <typename CheckRoot>
void CheckJson(const std::string& text, CheckRoot checkRoot) {
  check(!text.empty() && text[0] == '{');
  CheckJsonShape(text);
  if (text.size() > kLargeOutput) return;
  const Json root = ParseJson(text);
  check(root.is_object());
  checkRoot(root);
}

// Lines of printable UTF-8, each ended.
void CheckText(const std::string& text) {
  check(!text.empty() && text.back() == '\n');
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t length = FieldScalar::PrintableCharacter(data + i, text.size() - i);
    check(length > 0 || text[i] == '\n');
    i += length > 0 ? length : 1;
  }
}

// One error line on err and nothing on out; under --json one object on out,
// with the same error, and nothing on err.
void CheckError(const Result& result, int status, const std::string& error, bool json = false) {
  check(result.status == status);
  if (!json) {
    check(result.out.empty());
    check(result.err == "kova-msg: " + error + "\n");
    return;
  }
  check(result.err.empty());
  const Json root = ParseJson(result.out);
  check(root.is_object() && root.value("error", "") == error && root.value("status", -1) == status);
}

std::vector<std::string> WithJson(std::vector<std::string> arguments, bool json) {
  if (json) arguments.insert(arguments.begin() + 1, "--json");
  return arguments;
}

// decode of `buffer` (the bytes that the input reads to), given as
// `arguments` and `input`, in text and JSON. Returns the text output.
std::string CheckDecode(const std::vector<std::string>& arguments, const std::string& input,
                        const Bytes& buffer) {
  const Result text = Run(WithJson(arguments, false), input);
  const Result json = Run(WithJson(arguments, true), input);
  if (buffer.empty()) {
    const std::string error = "empty input: a host message has at least 12 bytes";
    CheckError(text, KovaMsg::kUsage, error);
    CheckError(json, KovaMsg::kUsage, error, /*json=*/true);
    return "";
  }
  const auto finding = HostMessageInspector::Check(buffer);
  // The explainer's walk agrees with the verifier.
  check(RefusalExplainer::FirstFailure(buffer).has_value() == finding.has_value());
  if (finding) {
    const std::string refusal = HostMessageInspector::RefusalLine(buffer, *finding);
    check(refusal.rfind("refused: ", 0) == 0 && finding->check != "unexplained");
    CheckError(text, KovaMsg::kRefused, refusal);
    CheckError(json, KovaMsg::kRefused, refusal, /*json=*/true);
    return "";
  }
  check(text.status == KovaMsg::kOk && text.err.empty());
  check(json.status == KovaMsg::kOk && json.err.empty());
  CheckText(text.out);
  check(text.out.rfind("host_client_id: ", 0) == 0);
  CheckJson(json.out, [](const Json& root) {
    check(root.size() == 1 && root["messages"].size() == 1);
    const Json& message = root["messages"][0];
    check(message.contains("host_client_id") && message.contains("message_type"));
  });
  return text.out;
}

// Whether decode reads `traffic` as the one buffer that it always read: raw
// bytes or hex text that hold one host message and nothing after it, or no
// message from their start. The properties above hold for those; any other
// input (messages back to back, trailing bytes, a dump, a capture, no input)
// is checked by CheckTraffic.
bool OneBuffer(bool read, const Traffic& traffic) {
  if (!read || traffic.form == Traffic::Form::kDump || traffic.form == Traffic::Form::kCapture) {
    return false;
  }
  if (TrafficDecoder::RefusedWhole(traffic) != nullptr) return true;
  return traffic.entries.size() == 1 &&
         traffic.entries[0].kind == TrafficEntry::Kind::kHostMessage &&
         traffic.entries[0].trailing.empty();
}

// decode of input that is not one buffer: a status of the tool's, printable
// text and strict JSON; input that does not read gets status 2 and its
// reason.
void CheckTraffic(const std::vector<std::string>& arguments, const std::string& input, bool read) {
  const Result text = Run(WithJson(arguments, false), input);
  const Result json = Run(WithJson(arguments, true), input);
  for (const Result* result : {&text, &json}) {
    check(result->status == KovaMsg::kOk || result->status == KovaMsg::kRefused ||
          result->status == KovaMsg::kUsage);
    // The reason: on err, or under --json as an object on out.
    if (!read) {
      check(result->status == KovaMsg::kUsage &&
            !(result == &json ? result->out : result->err).empty());
    }
  }
  if (!text.out.empty()) CheckText(text.out);
  if (!json.out.empty()) CheckJson(json.out, [](const Json&) {});
  // --brief: the same status, one printable line per entry of the JSON.
  // (After the command: the arguments may end with "--" and operands.)
  std::vector<std::string> briefArguments = arguments;
  briefArguments.insert(briefArguments.begin() + 1, "--brief");
  const Result brief = Run(briefArguments, input);
  check(brief.status == text.status);
  if (!brief.out.empty()) {
    CheckText(brief.out);
    const Json parsed = Json::parse(json.out, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object() && parsed.contains("messages")) {
      check(static_cast<size_t>(std::count(brief.out.begin(), brief.out.end(), '\n')) ==
            parsed["messages"].size());
    }
  }
}

// Input that TrafficInput reads as anything but one buffer in MessageInput's
// form (a dump, a capture, several buffers, or nothing): CheckTraffic's case.
bool CheckedAsTraffic(const std::string& input, const Bytes& raw) {
  Traffic traffic;
  std::string error;
  const bool read = TrafficInput::Read(raw, &traffic, &error);
  // Hex text as MessageInput tells it (decode's hex text may hold comments).
  const Traffic::Form form =
      HexText::LooksLikeHex(raw) ? Traffic::Form::kHexText : Traffic::Form::kRawBytes;
  if (!read || traffic.form != form || !OneBuffer(read, traffic)) {
    CheckTraffic({"decode"}, input, read);
    return true;
  }
  return false;
}

// MessageInput reads hex text as HexText parses it, and other bytes as they are.
bool ReadDecodeInput(const std::string& input, const Bytes& raw, Bytes* buffer,
                     std::string* error) {
  std::istringstream in(input);
  const bool read = MessageInput::FromStream(in, buffer, error);
  if (HexText::LooksLikeHex(raw)) {
    Bytes parsed;
    std::string parseError;
    check(HexText::Parse(input, &parsed, &parseError) == read);
    if (read) check(parsed == *buffer);
  } else {
    check(read && *buffer == raw);
  }
  return read;
}

// Bad hex is a usage error that names what is wrong, in text and in JSON.
void CheckBadHexInput(const std::string& input, const std::string& error) {
  check(error.rfind("bad hex: ", 0) == 0);
  CheckError(Run({"decode"}, input), KovaMsg::kUsage, error);
  CheckError(Run({"decode", "--json"}, input), KovaMsg::kUsage, error, /*json=*/true);
}

// The same buffer as hex, and its hex text read back; decode --hex prints what
// decode printed.
void CheckDecodeOfHex(const Bytes& buffer, const std::string& printed) {
  const std::string hex = HexText::Encode(buffer);
  Bytes reread;
  std::string rereadError;
  check(HexText::Parse(hex, &reread, &rereadError) && reread == buffer);
  // decode --hex with nothing after it is a usage error; a large output is
  // not printed a third time.
  if (buffer.empty() || printed.size() > kLargeOutput) return;
  const Result fromHex = Run({"decode", "--hex", hex});
  if (buffer.empty()) {
    check(fromHex.status == KovaMsg::kUsage);
  } else if (printed.empty()) {
    check(fromHex.status == KovaMsg::kRefused);
  } else {
    check(fromHex.status == KovaMsg::kOk && fromHex.out == printed);
  }
}

// decode of a file or standard input.
void FuzzDecodeInput(const std::string& input) {
  const Bytes raw(input.begin(), input.end());
  if (CheckedAsTraffic(input, raw)) return;
  Bytes buffer;
  std::string error;
  if (!ReadDecodeInput(input, raw, &buffer, &error)) return CheckBadHexInput(input, error);
  const std::string printed = CheckDecode({"decode"}, input, buffer);
  CheckDecodeOfHex(buffer, printed);
}

std::vector<std::string> SplitAtZeros(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\0', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// decode --hex ARGUMENTS ("--" first, so that none is taken for an option).
void FuzzDecodeHexArguments(const std::string& input) {
  const std::vector<std::string> hex = SplitAtZeros(input);
  Bytes buffer;
  std::string error;
  const bool read = MessageInput::FromHexArguments(hex, &buffer, &error);
  std::string joined;
  for (const std::string& argument : hex) joined += argument + " ";
  Bytes parsed;
  std::string parseError;
  check(HexText::Parse(joined, &parsed, &parseError) == read);
  std::vector<std::string> arguments = {"decode", "--hex", "--"};
  arguments.insert(arguments.end(), hex.begin(), hex.end());
  if (!read) {
    CheckError(Run(arguments), KovaMsg::kUsage, error);
    return;
  }
  check(parsed == buffer);
  Traffic traffic;
  const bool whole = TrafficInput::FromBytes(buffer, &traffic, &error);
  if (!OneBuffer(whole, traffic)) return CheckTraffic(arguments, "", whole);
  CheckDecode(arguments, "", buffer);
}

// --- payload.

constexpr const char* kNanoapps[] = {"drop_detect", "ip_health", "ar_bridge"};

// Reads the input front to back; past its end every byte is 0.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  uint8_t Byte() { return at_ < data_.size() ? static_cast<uint8_t>(data_[at_++]) : 0; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  std::string Rest() { return at_ < data_.size() ? data_.substr(at_) : ""; }

 private:
  const std::string& data_;
  size_t at_ = 0;
};

// The payload command's operands, from the input after the mode byte:
//   byte 0: bits 0-1 the nanoapp (3: drop_detect), bit 2 named by ID (bit 3:
//           in decimal rather than 0x hex), bit 4 the type in 0x hex, bits
//           5-6 the hex form of the payload (HexForms), bit 7 the rest is the
//           hex text itself rather than the payload's bytes;
//   byte 1: the message type 0..15, or from 0xF0 on a 32-bit type in the
//           4 bytes that follow (little-endian);
//   the rest: the payload (or its hex text).
struct PayloadCommand {
  std::string nanoappName;
  std::string nanoapp;  // as given on the command line
  uint32_t type = 0;
  std::string typeText;
  std::vector<std::string> hex;
};

std::string HexNumber(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The payload as hex in one of the forms that engineers paste.
std::vector<std::string> HexForms(const Bytes& payload, unsigned form) {
  const std::string hex = HexText::Encode(payload);
  switch (form) {
    case 0:
      return {hex};
    case 1: {  // groups of 4 bytes as separate arguments, with 0x
      std::vector<std::string> groups;
      for (size_t i = 0; i < hex.size(); i += 8) groups.push_back("0x" + hex.substr(i, 8));
      return groups;
    }
    case 2: {  // bytes separated by colons, upper case
      std::string text;
      for (size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0) text += ':';
        for (const char c : hex.substr(i, 2)) text += static_cast<char>(toupper(c));
      }
      return {text};
    }
    default: {  // one byte per argument, and commas
      std::vector<std::string> bytes;
      for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(hex.substr(i, 2) + ",");
      return bytes;
    }
  }
}

PayloadCommand ReadPayloadCommand(Reader& reader, Bytes* payload) {
  PayloadCommand command;
  const uint8_t flags = reader.Byte();
  command.nanoappName = kNanoapps[(flags & 3) % 3];
  uint64_t id = 0;
  check(PayloadInspector::FindNanoapp(command.nanoappName, &id));
  if ((flags & 4) == 0) {
    command.nanoapp = command.nanoappName;
  } else {
    command.nanoapp = (flags & 8) != 0 ? std::to_string(id) : HexNumber(id);
  }
  const uint8_t typeByte = reader.Byte();
  command.type = typeByte < 0xF0 ? typeByte % 16 : reader.U32();
  command.typeText = (flags & 16) != 0 ? HexNumber(command.type) : std::to_string(command.type);
  const std::string rest = reader.Rest();
  if ((flags & 128) != 0) {
    command.hex = SplitAtZeros(rest);
  } else {
    *payload = Bytes(rest.begin(), rest.end());
    command.hex =
        payload->empty() ? std::vector<std::string>() : HexForms(*payload, (flags >> 5) & 3);
  }
  return command;
}

// "-" as the only HEX is standard input (here empty), as without HEX.
void CheckDashIsStdin(const PayloadCommand& command, const std::vector<std::string>& arguments) {
  const Result dash = Run(arguments);
  const Result without = Run({"payload", "--", command.nanoapp, command.typeText});
  check(dash.status == without.status && dash.out == without.out);
}

// Both forms handle or refuse the payload alike, silently on stderr.
void CheckPayloadRuns(const Result& text, const Result& json) {
  for (const Result* result : {&text, &json}) {
    check(result->status == KovaMsg::kOk || result->status == KovaMsg::kRefused);
    check(result->err.empty());
    // Every atom arrived: AtomCapture's marker came within its bound.
    check(result->out.find("did not get every atom") == std::string::npos);
  }
  check(text.status == json.status);
  CheckText(text.out);
}

// The JSON names the nanoapp, the payload's size, and any atom in full.
void CheckPayloadJson(const Result& json, const PayloadCommand& command, const Bytes& parsed) {
  CheckJson(json.out, [&](const Json& root) {
    check(root.value("nanoapp", "") == command.nanoappName);
    check(root.value("payload_size", parsed.size() + 1) == parsed.size());
    check(root.contains("message_type") && root.contains("handling"));
    // An atom that the library reported is a payload that it did not drop.
    if (root.contains("atom") && !root["atom"].is_null()) {
      check(json.status == KovaMsg::kOk);
      const Json& atom = root["atom"];
      check(atom.contains("atom_id") && atom["atom_id"].is_number());
      check(atom.contains("values") && atom["values"].is_object());
    }
  });
}

// The same payload, raw on standard input, prints the same.
void CheckPayloadFromStdin(const PayloadCommand& command, const Bytes& payload,
                           const Result& text) {
  if (payload.empty() || HexText::LooksLikeHex(payload)) return;
  const std::vector<std::string> fromStdin = {"payload", "--", command.nanoapp, command.typeText};
  const Result raw = Run(fromStdin, std::string(payload.begin(), payload.end()));
  check(raw.status == text.status && raw.out == text.out && raw.err.empty());
}

void FuzzPayload(const std::string& input) {
  Reader reader(input);
  Bytes payload;
  const PayloadCommand command = ReadPayloadCommand(reader, &payload);
  Bytes parsed;
  std::string error;
  const bool read = MessageInput::FromHexArguments(command.hex, &parsed, &error);
  std::vector<std::string> arguments = {"payload", "--", command.nanoapp, command.typeText};
  arguments.insert(arguments.end(), command.hex.begin(), command.hex.end());
  if (command.hex.size() == 1 && command.hex[0] == "-") return CheckDashIsStdin(command, arguments);
  if (!read) return CheckError(Run(arguments), KovaMsg::kUsage, error);
  // The hex of the payload's own bytes reads back to them.
  if (!payload.empty()) check(parsed == payload);

  const Result text = Run(WithJson(arguments, false));
  const Result json = Run(WithJson(arguments, true));
  CheckPayloadRuns(text, json);
  CheckPayloadJson(json, command, parsed);
  CheckPayloadFromStdin(command, payload, text);
}

void NoLog(const struct __android_logger_data*, const char*) {}

// --- Seeds: host messages from the encoders, one container of every union
// type, and the nanoapps' payloads from the simulated nanoapps' builders.

// Host messages from the encoders.
std::vector<Bytes> EncodedHostMessages() {
  using Builder = flatbuffers::FlatBufferBuilder;
  const uint8_t payload[] = {0x01, 0x00, 0x10, 0x00, 0x7F, 0x80, 0xFF, 0x00};
  return {
      Encoded([&](Builder& b) {
        HostProtocolHost::encodeNanoappMessage(b, 0x5A656E7472001010, 6, 0x9010, payload,
                                               sizeof payload, 1, 2, true, true, 3);
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeNanoappListRequest(b); }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 1, 0x5A656E7472001059, 2, 3, 4,
                                                            {0x7F, 'E', 'L', 'F'}, 1, 4, true);
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeTimeSyncMessage(b, -123456789); }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeSettingChangeNotification(b, fbs::Setting::BLE_AVAILABLE,
                                                          fbs::SettingState::ENABLED);
      }),
      Encoded([](Builder& b) {
        HostProtocolHost::encodeHostEndpointConnected(b, 0x9011, 1, "com.kova", "motion");
      }),
      Encoded([](Builder& b) { HostProtocolHost::encodeMessageDeliveryStatus(b, 9, -5); }),
  };
}

// A nanoapp list, each entry with an RPC service.
void AddNanoappList(std::vector<Bytes>& messages) {
  fbs::NanoappListResponseT list;
  for (uint64_t id : {0x5A656E7472001010ull, 0x5A656E7472001022ull}) {
    auto entry = std::make_unique<fbs::NanoappListEntryT>();
    entry->nanoapp_id = id;
    entry->version = 7;
    entry->enabled = true;
    auto service = std::make_unique<fbs::NanoappRpcServiceT>();
    service->service_id = id ^ 0xFF;
    entry->rpc_services.push_back(std::move(service));
    list.nanoapps.push_back(std::move(entry));
  }
  messages.push_back(Packed(fbs::ChreMessage::NanoappListResponse, list, 7));
}

// Hub info with text to escape, and a log buffer that is not text.
void AddHubInfoAndLog(std::vector<Bytes>& messages) {
  fbs::HubInfoResponseT hub;
  hub.name = TextBytes("kova hub");
  hub.vendor = TextBytes("kova\t\"quoted\"");
  hub.peak_mips = 350.5f;
  hub.platform_id = 0x5A656E7472000001;
  messages.push_back(Packed(fbs::ChreMessage::HubInfoResponse, hub));

  fbs::LogMessageV2T log;
  log.buffer = {1, 2, 'l', 'o', 'g', 0, (int8_t)0xFF};
  log.num_logs_dropped = 1;
  messages.push_back(Packed(fbs::ChreMessage::LogMessageV2, log, 5));
}

// A message hub and an endpoint with a service.
void AddMessageHubs(std::vector<Bytes>& messages) {
  fbs::GetMessageHubsAndEndpointsResponseT hubs;
  auto messageHub = std::make_unique<fbs::MessageHubT>();
  messageHub->id = 0x1234;
  fbs::VendorHubInfoT vendor;
  vendor.name = TextBytes("vendor hub");
  vendor.version = 2;
  messageHub->details.Set(std::move(vendor));
  hubs.hubs.push_back(std::move(messageHub));
  auto endpoint = std::make_unique<fbs::EndpointInfoT>();
  endpoint->id = std::make_unique<fbs::EndpointIdT>();
  endpoint->name = TextBytes("endpoint");
  auto service = std::make_unique<fbs::ServiceT>();
  service->descriptor = TextBytes("android.hardware.kova");
  endpoint->services.push_back(std::move(service));
  hubs.endpoints.push_back(std::move(endpoint));
  messages.push_back(Packed(fbs::ChreMessage::GetMessageHubsAndEndpointsResponse, hubs));
}

// Entries that all share one table, which shares its services: a buffer
// that prints larger than it is.
Bytes SharedTablesMessage() {
  flatbuffers::FlatBufferBuilder builder(1024);
  const auto shared = fbs::CreateNanoappRpcService(builder, 0x1234, 1);
  const auto services =
      builder.CreateVector(std::vector<flatbuffers::Offset<fbs::NanoappRpcService>>(4, shared));
  const auto entry =
      fbs::CreateNanoappListEntry(builder, 0x5A656E7472001010, 1, true, false, 0, services);
  const auto entries =
      builder.CreateVector(std::vector<flatbuffers::Offset<fbs::NanoappListEntry>>(4, entry));
  const fbs::HostAddress address(3);
  builder.Finish(fbs::CreateMessageContainer(
      builder, fbs::ChreMessage::NanoappListResponse,
      fbs::CreateNanoappListResponse(builder, entries).Union(), &address));
  return Finished(builder);
}

// The smallest member of every union type, and types the schema lacks.
void AddMinimalContainers(std::vector<Bytes>& messages) {
  for (int type = 0; type <= 57; ++type) {
    messages.push_back(kova::fuzz::MinimalContainer(static_cast<uint8_t>(type)));
  }
  messages.push_back(kova::fuzz::MinimalContainer(255));
  messages.push_back(kova::fuzz::HandAssembledContainer(6, 0x0102));
}

std::vector<Bytes> HostMessages() {
  std::vector<Bytes> messages = EncodedHostMessages();
  AddNanoappList(messages);
  AddHubInfoAndLog(messages);
  AddMessageHubs(messages);
  messages.push_back(SharedTablesMessage());
  AddMinimalContainers(messages);
  return messages;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Seed(uint8_t mode, const std::string& rest) {
  Bytes seed(1 + rest.size());
  seed[0] = mode;
  std::copy(rest.begin(), rest.end(), seed.begin() + 1);
  return seed;
}

// A payload seed: flags, type byte, payload.
Bytes PayloadSeed(uint8_t flags, uint8_t type, const Bytes& payload) {
  Bytes seed(3 + payload.size());
  seed[0] = kPayload;
  seed[1] = flags;
  seed[2] = type;
  std::copy(payload.begin(), payload.end(), seed.begin() + 3);
  return seed;
}

// Every host message as decode reads it raw; a few as hex, in each mode and form.
void AddHostMessageSeeds(const std::vector<Bytes>& messages, std::vector<Bytes>& seeds) {
  for (size_t i = 0; i < messages.size(); ++i) {
    const Bytes& message = messages[i];
    seeds.push_back(Seed(kDecodeInput, Text(message)));
    if (i < 12) {
      const std::string hex = HexText::Encode(message);
      seeds.push_back(Seed(kDecodeInput, hex + "\n"));
      std::string groups;
      for (size_t at = 0; at < hex.size(); at += 8) groups += "0x" + hex.substr(at, 8) + " ";
      seeds.push_back(Seed(kDecodeInput, groups));
      std::string arguments;
      for (size_t at = 0; at < hex.size(); at += 8) {
        if (at > 0) arguments += '\0';
        arguments += hex.substr(at, 8);
      }
      seeds.push_back(Seed(kDecodeHexArguments, arguments));
    }
  }
}

// Truncated and refused buffers, and hex that is wrong.
void AddBrokenDecodeSeeds(const std::vector<Bytes>& messages, std::vector<Bytes>& seeds) {
  seeds.push_back(Seed(kDecodeInput, Text(messages[0]).substr(0, messages[0].size() / 2)));
  seeds.push_back(Seed(kDecodeInput, std::string("\x0c\x00\x00\x00\x00\x00", 6)));
  seeds.push_back(Seed(kDecodeInput, "0x0a:0b,0C 0d\t0e\r\n"));
  seeds.push_back(Seed(kDecodeInput, "0x"));
  seeds.push_back(Seed(kDecodeInput, "abc"));
  seeds.push_back(Seed(kDecodeHexArguments, std::string("0a\0\0x0b0c\0", 10)));
}

// Every drop event version at its size and one byte short.
void AddDropEventSeeds(std::vector<Bytes>& seeds) {
  using kova::engine::DropEventFields;
  DropEventFields fields;
  fields.freeFallDurationNs = 350000000;
  fields.impactDurationNs = 7000000;
  fields.accel[0] = 3;
  fields.accel[1] = 4;
  fields.accel[2] = 12;
  fields.hingeAngle = 90.5f;
  fields.softDropFlag = 1;
  fields.jerkPeak = 1200;
  fields.accelVariance = 2.5f;
  fields.algorithmVersion = 3;
  for (int version = kova::engine::kMinDropEventVersion;
       version <= kova::engine::kMaxDropEventVersion; ++version) {
    const Bytes event = kova::engine::EncodeDropEvent(version, fields);
    const auto type = static_cast<uint8_t>(kova::engine::DropEventMessageType(version));
    seeds.push_back(PayloadSeed(static_cast<uint8_t>(version % 4 << 5), type, event));
    seeds.push_back(PayloadSeed(0, type, Bytes(event.begin(), event.end() - 1)));
  }
}

// The other messages of each nanoapp, and the forms of hex.
void AddOtherPayloadSeeds(std::vector<Bytes>& seeds) {
  using kova::engine::DropEventFields;
  DropEventFields still;
  still.accel[2] = 0;
  seeds.push_back(PayloadSeed(0x04, 6, kova::engine::EncodeDropEvent(2, still)));
  seeds.push_back(PayloadSeed(0x0C, 2, {}));
  seeds.push_back(PayloadSeed(0x10, 4, {1}));
  seeds.push_back(PayloadSeed(0x01, 3, kova::engine::EncodeBaroPeak(1.0f, 100.0f)));
  seeds.push_back(PayloadSeed(0x21, 3, kova::engine::EncodeBaroPeak(-1.0f, 1e9f)));
  seeds.push_back(PayloadSeed(0x05, 3, {0, 0}));
  seeds.push_back(PayloadSeed(0x01, 7, {}));
  seeds.push_back(PayloadSeed(0x02, 4, kova::engine::EncodeMotionEvent(3, 5, 30)));
  seeds.push_back(PayloadSeed(0x62, 4, kova::engine::EncodeMotionEvent(1, -1, 64)));
  seeds.push_back(PayloadSeed(0x0E, 4, Bytes(15, 0xFF)));
  seeds.push_back(PayloadSeed(0x02, 2, {}));
  seeds.push_back(PayloadSeed(0x02, 3, {}));
  seeds.push_back(PayloadSeed(0x12, 0xF0, {0xFF, 0xFF, 0xFF, 0xFF}));
  seeds.push_back(PayloadSeed(0x80, 6, {'0', 'x', '0', '1', 0, 'z', 'z'}));
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::vector<Bytes> messages = HostMessages();
  AddHostMessageSeeds(messages, seeds);
  AddBrokenDecodeSeeds(messages, seeds);
  // Payloads: every drop event version at its size and one byte short, the
  // other messages of each nanoapp, and the forms of hex.
  AddDropEventSeeds(seeds);
  AddOtherPayloadSeeds(seeds);
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  __android_log_set_logger(NoLog);
  // The CHRE classes copy their log lines to stderr (and stdout); libFuzzer
  // and the sanitizers report through handles of their own, so only those
  // copies go away. KOVA_FUZZ_LOGS=1 keeps them.
  if (getenv("KOVA_FUZZ_LOGS") == nullptr) {
    if (FILE* devNull = fopen("/dev/null", "w")) stderr = devNull;
  }
  kova::fuzz::WriteSeedsIfAsked("kova_msg", Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInputSize) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % kModes) {
    case kDecodeInput:
      FuzzDecodeInput(rest);
      break;
    case kDecodeHexArguments:
      FuzzDecodeHexArguments(rest);
      break;
    default:
      FuzzPayload(rest);
      break;
  }
  return 0;
}
