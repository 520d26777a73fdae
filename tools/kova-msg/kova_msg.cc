#include "tools/kova-msg/kova_msg.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tools/kova-msg/host_message_inspector.h"
#include "tools/kova-msg/json_field_writer.h"
#include "tools/kova-msg/message_input.h"
#include "tools/kova-msg/payload_inspector.h"
#include "tools/kova-msg/text_field_writer.h"
#include "tools/kova-msg/traffic_decoder.h"
#include "tools/kova-msg/traffic_input.h"

namespace kova {
namespace msg {

namespace {

struct Options {
  bool json = false;
  bool hex = false;
  bool help = false;
  std::vector<std::string> operands;
};

// Options may come anywhere; "--" ends them.
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
  bool optionsEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options->operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--json") {
      options->json = true;
    } else if (argument == "--hex") {
      options->hex = true;
    } else if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else {
      *error = "unknown option " + argument;
      return false;
    }
  }
  return true;
}

std::unique_ptr<FieldWriter> MakeWriter(bool json, std::ostream& out) {
  if (json) return std::make_unique<JsonFieldWriter>(out);
  return std::make_unique<TextFieldWriter>(out);
}

int UsageError(const std::string& error, std::ostream& err) {
  err << "kova-msg: " << error << "\n" << KovaMsg::Usage();
  return KovaMsg::kUsage;
}

int InputError(const std::string& error, std::ostream& err) {
  err << "kova-msg: " << error << "\n";
  return KovaMsg::kUsage;
}

int Decode(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
  Traffic traffic;
  std::string error;
  if (options.hex) {
    if (options.operands.empty()) return UsageError("--hex needs the message as hex", err);
    std::vector<uint8_t> bytes;
    if (!MessageInput::FromHexArguments(options.operands, &bytes, &error) ||
        !TrafficInput::FromBytes(bytes, &traffic, &error)) {
      return InputError(error, err);
    }
  } else if (options.operands.size() > 1) {
    return UsageError("decode reads one FILE (use --hex for hex on the command line)", err);
  } else {
    std::vector<uint8_t> data;
    const bool fromStream = options.operands.empty() || options.operands[0] == "-";
    const bool read = fromStream ? MessageInput::ReadStream(in, &data, &error)
                                 : MessageInput::ReadFile(options.operands[0], &data, &error);
    if (!read || !TrafficInput::Read(data, &traffic, &error)) {
      if (read && !fromStream) error = options.operands[0] + ": " + error;
      return InputError(error, err);
    }
  }

  std::string refusal;
  if (TrafficDecoder::RefusedWhole(traffic, &refusal)) {
    err << "kova-msg: " << refusal << "\n";
    return KovaMsg::kRefused;
  }
  const std::unique_ptr<FieldWriter> writer = MakeWriter(options.json, out);
  const int status = TrafficDecoder::Write(traffic, *writer, err);
  writer->Finish();
  return status;
}

// Decimal, or hex with 0x.
bool ParseMessageType(const std::string& text, uint32_t* type) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text.c_str(), &end, isHex ? 16 : 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value > UINT32_MAX) return false;
  *type = static_cast<uint32_t>(value);
  return true;
}

int Payload(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.hex) return UsageError("--hex is for decode; payload takes hex anyway", err);
  if (options.operands.size() < 2) return UsageError("payload needs NANOAPP and TYPE", err);
  uint64_t nanoappId = 0;
  if (!PayloadInspector::FindNanoapp(options.operands[0], &nanoappId)) {
    return UsageError("unknown nanoapp " + options.operands[0] +
                          " (known: " + PayloadInspector::NanoappNames() + " or their IDs)",
                      err);
  }
  uint32_t messageType = 0;
  if (!ParseMessageType(options.operands[1], &messageType)) {
    return UsageError("bad message type " + options.operands[1], err);
  }
  std::vector<uint8_t> payload;
  std::string error;
  const std::vector<std::string> hex(options.operands.begin() + 2, options.operands.end());
  if (!MessageInput::FromHexArguments(hex, &payload, &error)) return InputError(error, err);

  const std::unique_ptr<FieldWriter> writer = MakeWriter(options.json, out);
  const PayloadOutcome outcome =
      PayloadInspector::Inspect(nanoappId, messageType, payload, *writer);
  writer->Finish();
  return outcome == PayloadOutcome::kDropped ? KovaMsg::kRefused : KovaMsg::kOk;
}

}  // namespace

const char* KovaMsg::Usage() {
  return "usage:\n"
         "  kova-msg decode [--json] [FILE | -]\n"
         "  kova-msg decode [--json] --hex HEX...\n"
         "  kova-msg payload [--json] NANOAPP TYPE [HEX...]\n"
         "decode verifies a host message and prints its type and every field. It reads\n"
         "FILE, or standard input when FILE is - or missing: raw bytes, or hex text.\n"
         "payload decodes one nanoapp message as the library does and prints the\n"
         "decoded fields, derived values and the atom that the library would report.\n"
         "NANOAPP is drop_detect, ip_health, ar_bridge or a nanoapp ID; TYPE is the\n"
         "message type (decimal or 0x hex). Hex may use spaces, colons and 0x.\n"
         "Exit status: 0 done, 1 refused (decode) or dropped by the library (payload),\n"
         "2 bad arguments or input.\n";
}

int KovaMsg::Run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  if (arguments.empty()) return UsageError("no command", err);
  Options options;
  std::string error;
  if (!ParseOptions(arguments, &options, &error)) return UsageError(error, err);
  const std::string& command = arguments[0];
  if (options.help || command == "--help" || command == "-h" || command == "help") {
    out << Usage();
    return kOk;
  }
  if (command == "decode") return Decode(options, in, out, err);
  if (command == "payload") return Payload(options, out, err);
  return UsageError("unknown command " + command, err);
}

}  // namespace msg
}  // namespace kova
