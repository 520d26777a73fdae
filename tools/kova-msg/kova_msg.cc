#include "tools/kova-msg/kova_msg.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tools/kova-msg/brief_field_writer.h"
#include "tools/kova-msg/host_message_inspector.h"
#include "tools/kova-msg/json_field_writer.h"
#include "tools/kova-msg/message_input.h"
#include "tools/kova-msg/payload_inspector.h"
#include "tools/kova-msg/payload_layouts.h"
#include "tools/kova-msg/text_field_writer.h"
#include "tools/kova-msg/traffic_decoder.h"
#include "tools/kova-msg/traffic_input.h"

// The build passes the project's version (CMake's project(VERSION)).
#ifndef KOVA_MSG_VERSION
#error "KOVA_MSG_VERSION must be defined by the build"
#endif

namespace kova {
namespace msg {

namespace {

using Json = nlohmann::ordered_json;

struct Options {
  bool json = false;
  bool brief = false;
  bool hex = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;
  KovaMsg::InputIsTerminal inputIsTerminal;
};

// Before a command reads standard input: on a terminal, a line on `err` that
// it waits (else it looks hung).
void NoteWaitingOnTerminal(const Options& options, const char* what, std::ostream& err) {
  if (!options.inputIsTerminal || !options.inputIsTerminal()) return;
  err << "kova-msg: waiting for input on the terminal (" << what << "); end it with Ctrl-D\n";
}

// Options may come anywhere, before the command or after it; "--" ends them.
// The command is the first operand. An unknown option is an error, but the
// others are still read (so that its error is JSON under --json).
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
  bool optionsEnded = false;
  error->clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options->operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--json") {
      options->json = true;
    } else if (argument == "--brief") {
      options->brief = true;
    } else if (argument == "--hex") {
      options->hex = true;
    } else if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "--version") {
      options->version = true;
    } else if (error->empty()) {
      *error = "unknown option " + argument;
    }
  }
  return error->empty();
}

// Passes the output on to `target` and keeps the errno value of the first
// write (or flush) that failed: the streams keep only that one did.
class WatchedOutput : public std::streambuf {
 public:
  // `target` is borrowed and must outlive this buffer. No put area is set up, so single characters
  // arrive in overflow(), blocks in xsputn(), and nothing is held back here.
  explicit WatchedOutput(std::streambuf* target) : target_(target) {}

  bool failed() const { return failed_; }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Cleared so that Fail() cannot pick up a value left by an earlier, unrelated call.
    errno = 0;
    if (traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)),
                                 traits_type::eof())) {
      Fail();
      return traits_type::eof();
    }
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    errno = 0;
    const std::streamsize written = target_->sputn(data, size);
    // A short count is a failure even if some bytes went out: the caller gets the true count, and
    // the stream above turns bad.
    if (written < size) Fail();
    return written;
  }

  // Catches failures that show only when the target passes on what it had buffered; Run gets here
  // through flush().
  int sync() override {
    errno = 0;
    if (target_->pubsync() == 0) return 0;
    Fail();
    return -1;
  }

 private:
  // Keeps the first cause, as later writes to a broken output may fail with another errno or none.
  // Call it before anything else can change errno.
  void Fail() {
    if (!failed_) error_ = errno;
    failed_ = true;
  }

  std::streambuf* const target_;
  bool failed_ = false;
  int error_ = 0;
};

// How one run answers: results go to `out`; refusals and errors to `err` as
// a line, or under --json to `out` as one JSON object.
class Reply {
 public:
  Reply(bool json, bool brief, std::ostream& out, std::ostream& err)
      : json_(json), brief_(brief), out_(out), err_(err) {}

  bool json() const { return json_; }
  // Where notes go that are neither a result nor the run's error.
  std::ostream& err() const { return err_; }

  std::unique_ptr<FieldWriter> Writer(std::ostream& to) const {
    if (json_) return std::make_unique<JsonFieldWriter>(to);
    if (brief_) return std::make_unique<BriefFieldWriter>(to);
    return std::make_unique<TextFieldWriter>(to);
  }

  // Returns `status` unchanged, so a handler can report and return in one statement. `details`
  // holds further top-level JSON fields, which text output leaves out; the default is a null,
  // whose items() yields nothing.
  int Error(int status, const std::string& message, const Json& details = Json()) const {
    if (!json_) {
      err_ << "kova-msg: " << message << "\n";
      return status;
    }
    Json json = Json::object();
    json["error"] = message;
    json["status"] = status;
    for (const auto& [key, value] : details.items()) json[key] = value;
    out_ << JsonFieldWriter::Dump(json) << "\n";
    return status;
  }

  // Bad arguments: the error, in text with a pointer to --help.
  int UsageError(const std::string& message) const {
    if (json_) return Error(KovaMsg::kUsage, message);
    return Error(KovaMsg::kUsage, message + " (kova-msg --help shows the usage)");
  }

  int Refused(const std::vector<uint8_t>& buffer, const RefusalExplainer::Finding& finding) const {
    Json refusal = Json::object();
    refusal["check"] = finding.check;
    refusal["path"] = finding.path;
    // The key stays, as null, when the finding has no position.
    refusal["position"] = finding.position ? Json(*finding.position) : Json();
    refusal["reason"] = finding.reason;
    refusal["size"] = buffer.size();
    Json details = Json::object();
    details["refusal"] = std::move(refusal);
    return Error(KovaMsg::kRefused, HostMessageInspector::RefusalLine(buffer, finding), details);
  }

  // A failure to write `out_`, reported on `err_`. `error`: errno, or 0
  // (or less) when unknown.
  int OutputError(int error) const {
    std::string message = "cannot write the output";
    // CloseOutput may return -1 for a failure whose cause is lost; for that and for 0 the message
    // ends without a reason.
    if (error > 0) message += std::string(": ") + strerror(error);
    if (json_) {
      Json json = Json::object();
      json["error"] = message;
      json["status"] = KovaMsg::kOutputError;
      // An indent of -1 keeps the object on one line. The replace handler matters because the
      // default one throws on invalid UTF-8.
      err_ << json.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
      err_ << "kova-msg: " << message << "\n";
    }
    return KovaMsg::kOutputError;
  }

 private:
  const bool json_;
  const bool brief_;
  std::ostream& out_;
  std::ostream& err_;
};

// Opens decode's FILE; false with `error` set when it cannot be read.
bool OpenFile(const std::string& path, std::ifstream* file, std::string* error) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = "cannot read " + path + ": " + strerror(EISDIR);
    return false;
  }
  errno = 0;
  file->open(path, std::ios::binary);
  if (*file) return true;
  const int openErrno = errno;
  *error = "cannot open " + path + (openErrno != 0 ? ": " + std::string(strerror(openErrno)) : "");
  return false;
}

// decode's usage errors: options that do not go together; nullopt when they do.
std::optional<int> CheckDecodeOptions(const Options& options, const Reply& reply) {
  if (options.hex && options.operands.empty()) {
    return reply.UsageError("--hex needs the message as hex");
  }
  if (!options.hex && options.operands.size() > 1) {
    return reply.UsageError("decode reads one FILE (use --hex for hex on the command line)");
  }
  if (options.brief && options.json)
    return reply.UsageError("--brief is a text form: not with --json");
  return std::nullopt;
}

// decode's input, and its first two entries, which tell whether the input is one message, or
// bytes refused as a whole.
struct DecodeInput {
  std::ifstream file;
  std::unique_ptr<TrafficReader> reader;
  bool fromFile = false;
  std::string fileName;
  TrafficEntry first;
  TrafficEntry second;
  bool more = false;

  // An error of the input, with the file's name when it held anything.
  std::string Error(const std::string& reason) const {
    if (fromFile && reader->bytesRead() > 0) return fileName + ": " + reason;
    return reason;
  }
};

// Opens decode's input: the hex operands, FILE, or `in`; false with `error` set when it cannot.
bool OpenDecodeInput(const Options& options, std::istream& in, const Reply& reply,
                     DecodeInput* input, std::string* error) {
  input->fromFile = !options.hex && !options.operands.empty() && options.operands[0] != "-";
  if (options.hex) {
    std::vector<uint8_t> bytes;
    if (!MessageInput::FromHexArguments(options.operands, &bytes, error)) return false;
    input->reader = std::make_unique<TrafficReader>(bytes);
  } else if (input->fromFile) {
    input->fileName = options.operands[0];
    if (!OpenFile(input->fileName, &input->file, error)) return false;
    input->reader = std::make_unique<TrafficReader>(input->file);
  } else {
    NoteWaitingOnTerminal(options, "raw bytes, hex, a dump or a capture", reply.err());
    input->reader = std::make_unique<TrafficReader>(in);
  }
  return true;
}

// Reads the input's first two entries; false with `error` set when the input fails there.
bool ReadFirstEntries(DecodeInput* input, std::string* error) {
  if (!input->reader->Next(&input->first, error)) return false;
  input->more = input->reader->Next(&input->second, error);
  return input->more || error->empty();
}

// Writes every entry of the input, the first two already read, and an error of the input that
// stops it after its first entries were written.
int WriteEntries(bool single, DecodeInput* input, std::ostream& out, const Reply& reply) {
  size_t given = 0;
  const TrafficDecoder::NextEntry next = [&](TrafficEntry* entry, std::string* nextError) {
    if (given < (input->more ? 2u : 1u)) {
      *entry = std::move(given++ == 0 ? input->first : input->second);
      return true;
    }
    return input->reader->Next(entry, nextError);
  };
  const std::unique_ptr<FieldWriter> writer = reply.Writer(out);
  std::string error;
  const int status = TrafficDecoder::Write(single, next, *writer, reply.err(), &error);
  if (!error.empty()) {
    // The input stopped reading after its first entries were written.
    error = input->Error(error);
    if (reply.json()) {
      writer->Value("error", FieldScalar::Text(error));
      writer->Value("status", FieldScalar::Signed(status));
    } else {
      reply.err() << "kova-msg: " << error << "\n";
    }
  }
  writer->Finish();
  return status;
}

// Reads decode's input as it comes and writes each entry as it is read.
int Decode(const Options& options, std::istream& in, std::ostream& out, const Reply& reply) {
  if (const std::optional<int> usage = CheckDecodeOptions(options, reply)) return *usage;
  std::string error;
  DecodeInput input;
  if (!OpenDecodeInput(options, in, reply, &input, &error)) {
    return reply.Error(KovaMsg::kUsage, error);
  }
  if (!ReadFirstEntries(&input, &error)) return reply.Error(KovaMsg::kUsage, input.Error(error));
  const Traffic::Form form = input.reader->form();
  if (!input.more && TrafficDecoder::RefusedWhole(form, input.first)) {
    if (const auto finding = HostMessageInspector::Check(input.first.bytes)) {
      return reply.Refused(input.first.bytes, *finding);
    }
  }
  // In text, one message prints as it always has; JSON has one shape.
  const bool single = !reply.json() && !options.brief && !input.more &&
                      form != Traffic::Form::kCapture &&
                      input.first.kind == TrafficEntry::Kind::kHostMessage;
  return WriteEntries(single, &input, out, reply);
}

// Decimal, or hex with 0x.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* number) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // The base is passed explicitly, so "010" is 10 and not octal 8. "0x" alone is tried as decimal,
  // stops at the "x" and is refused.
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text.c_str(), &end, isHex ? 16 : 10);
  // On overflow strtoull() returns its maximum, which is also a valid value, so errno has to tell
  // them apart. `end` rejects text without digits and trailing characters, as in "12ab". With
  // UINT32_MAX as the limit, 4294967295 passes and 4294967296 does not.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value > limit) return false;
  *number = value;
  return true;
}

std::string UnknownNanoapp(const std::string& text) {
  return "unknown nanoapp " + text + " (known: " + PayloadInspector::NanoappNames() +
         " or their IDs)";
}

int Payload(const Options& options, std::istream& in, std::ostream& out, const Reply& reply) {
  if (options.hex) return reply.UsageError("--hex is for decode; payload takes hex anyway");
  if (options.operands.size() < 2) return reply.UsageError("payload needs NANOAPP and TYPE");
  uint64_t nanoappId = 0;
  if (!PayloadInspector::FindNanoapp(options.operands[0], &nanoappId)) {
    return reply.UsageError(UnknownNanoapp(options.operands[0]));
  }
  uint64_t messageType = 0;
  if (!ParseNumber(options.operands[1], UINT32_MAX, &messageType)) {
    return reply.UsageError("bad message type " + options.operands[1]);
  }
  std::vector<uint8_t> payload;
  std::string error;
  const std::vector<std::string> hex(options.operands.begin() + 2, options.operands.end());
  const bool fromStream = hex.empty() || (hex.size() == 1 && hex[0] == "-");
  if (fromStream) NoteWaitingOnTerminal(options, "the payload, raw bytes or hex", reply.err());
  const bool read = fromStream ? MessageInput::FromStream(in, &payload, &error)
                               : MessageInput::FromHexArguments(hex, &payload, &error);
  if (!read) return reply.Error(KovaMsg::kUsage, error);

  // Written whole once the library's code has run (it redirects standard
  // output meanwhile).
  std::ostringstream result;
  const std::unique_ptr<FieldWriter> writer = reply.Writer(result);
  const PayloadOutcome outcome =
      PayloadInspector::Inspect(nanoappId, static_cast<uint32_t>(messageType), payload, *writer);
  writer->Finish();
  out << result.str();
  return outcome == PayloadOutcome::kDropped ? KovaMsg::kRefused : KovaMsg::kOk;
}

int Layouts(const Options& options, std::ostream& out, const Reply& reply) {
  if (options.hex) return reply.UsageError("--hex is for decode");
  if (options.operands.size() > 1) return reply.UsageError("layouts takes at most one NANOAPP");
  // Stays 0 when no NANOAPP is given, which asks for the layouts of all.
  uint64_t nanoappId = 0;
  if (!options.operands.empty() &&
      !PayloadInspector::FindNanoapp(options.operands[0], &nanoappId)) {
    return reply.UsageError(UnknownNanoapp(options.operands[0]));
  }
  if (!reply.json()) {
    PayloadLayouts::WriteText(nanoappId, out);
    return KovaMsg::kOk;
  }
  JsonFieldWriter writer(out);
  PayloadLayouts::Write(nanoappId, writer);
  writer.Finish();
  return KovaMsg::kOk;
}

int Version(std::ostream& out, const Reply& reply) {
  if (!reply.json()) {
    out << "kova-msg " << KovaMsg::Version() << "\n";
    return KovaMsg::kOk;
  }
  JsonFieldWriter writer(out);
  writer.Value("name", FieldScalar::Text("kova-msg"));
  writer.Value("version", FieldScalar::Text(KovaMsg::Version()));
  writer.Finish();
  return KovaMsg::kOk;
}

int Dispatch(const std::string& command, std::istream& in, std::ostream& out, const Reply& reply,
             const Options& options) {
  if (options.help || command == "help") {
    out << KovaMsg::Usage();
    return KovaMsg::kOk;
  }
  if (options.version) return Version(out, reply);
  if (command.empty()) return reply.UsageError("no command");
  if (options.brief && command != "decode") return reply.UsageError("--brief is for decode");
  if (command == "decode") return Decode(options, in, out, reply);
  if (command == "payload") return Payload(options, in, out, reply);
  if (command == "layouts") return Layouts(options, out, reply);
  return reply.UsageError("unknown command " + command);
}

}  // namespace

const char* KovaMsg::Usage() {
  return "usage:\n"
         "  kova-msg decode [--json | --brief] [FILE | -]\n"
         "  kova-msg decode [--json | --brief] --hex HEX...\n"
         "  kova-msg payload [--json] NANOAPP TYPE [HEX... | -]\n"
         "  kova-msg layouts [--json] [NANOAPP]\n"
         "  kova-msg --help | -h | --version\n"
         "decode verifies host messages and prints each one's type and every field. It\n"
         "reads FILE, or standard input when FILE is - or missing: raw bytes (messages\n"
         "back to back), hex text, an xxd or hexdump -C dump, or a kova-sim capture.\n"
         "payload decodes one nanoapp message as the library does and prints the\n"
         "decoded fields, derived values and the atom that the library would report.\n"
         "It reads the payload from HEX, or from standard input (raw bytes, or hex\n"
         "text) when no HEX is given or HEX is -; '' is an empty payload.\n"
         "layouts lists the byte layout of every nanoapp payload (of one NANOAPP).\n"
         "NANOAPP is drop_detect, ip_health, ar_bridge, structural_health or a nanoapp\n"
         "ID; TYPE is the message type (decimal or 0x hex). Hex may use spaces, colons\n"
         "and 0x.\n"
         "--brief (decode) writes one line per message, as tcpdump does.\n"
         "--json writes JSON; refusals and errors then go to standard output too, as\n"
         "one object with an \"error\" field.\n"
         "Exit status: 0 done; 1 refused by the verifier (decode) or dropped by the\n"
         "library (payload); 2 bad arguments or input (an empty, unreadable or\n"
         "missing input, bad hex); 3 the output could not be written.\n";
}

const char* KovaMsg::Version() { return KOVA_MSG_VERSION; }

int KovaMsg::Run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                 std::ostream& err, const CloseOutput& closeOutput,
                 const InputIsTerminal& inputIsTerminal) {
  Options options;
  options.inputIsTerminal = inputIsTerminal;
  std::string error;
  const bool parsed = ParseOptions(arguments, &options, &error);
  std::string command;
  if (!options.operands.empty()) {
    command = options.operands.front();
    options.operands.erase(options.operands.begin());
  }
  WatchedOutput watched(out.rdbuf());
  std::ostream output(&watched);
  const Reply reply(options.json, options.brief, output, err);
  const int status =
      parsed ? Dispatch(command, in, output, reply, options) : reply.UsageError(error);
  // A write that failed on the way, or now at the end, fails the run.
  output.flush();
  int writeError = watched.error();
  bool failed = watched.failed() || !out;
  if (closeOutput) {
    const int closeError = closeOutput();
    if (!failed) writeError = closeError;
    failed = failed || closeError != 0;
  }
  return failed ? reply.OutputError(writeError) : status;
}

}  // namespace msg
}  // namespace kova
