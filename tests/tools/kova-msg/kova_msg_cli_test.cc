// kova-msg's command line: help and version; every refusal and error as one
// line, or under --json as one JSON object on standard output; inputs that
// hold nothing, files that are missing or are directories; payloads from
// standard input; and output that cannot be written (a full disk, a failed
// close), which fails the run with one line of reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "fuzz/json_value.h"
#include "fuzz/message_bytes.h"
#include "tests/support/payload_bytes.h"
#include "tests/tools/kova-msg/kova_msg_run.h"
#include "tools/kova-msg/hex_text.h"
#include "tools/kova-msg/kova_msg.h"

namespace {

using Json = nlohmann::ordered_json;
using kova::fuzz::Bytes;
using kova::msg::HexText;
using kova::msg::KovaMsg;
using kova::test::PayloadBytes;

using Result = kova::test::KovaMsgResult;
using kova::test::RunKovaMsg;

// Most tests hand an argument list and input text to RunKovaMsg and compare the status, out and
// err it returns; those that need their own output stream, close callback or terminal answer call
// KovaMsg::Run directly. Tables of cases drive the larger tests, and SCOPED_TRACE names the
// failing row. The error table holds paths inside a ScratchDirectory, which therefore has to
// outlive the runs. FullStreamBuffer plays the full disk, and a counter in the close callback
// shows how often the output was closed.
std::vector<std::string> WithJson(std::vector<std::string> arguments) {
  arguments.push_back("--json");
  return arguments;
}

Json Parse(const std::string& text) { return kova::test::ParseKovaMsgJson(text); }

// A directory of its own with an empty file in it, removed at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char path[] = "/tmp/kova_msg_cli_test_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and path_
    // is taken only after the call. A constructor returns no value and cannot use ASSERT, hence
    // EXPECT here.
    EXPECT_NE(mkdtemp(path), nullptr);
    path_ = path;
    // Opening for writing and closing at once leaves a file of 0 bytes. EXPECT lets the
    // constructor go on after a failure, so fclose needs its own null check.
    FILE* empty = fopen(EmptyFile().c_str(), "w");
    EXPECT_NE(empty, nullptr);
    if (empty != nullptr) fclose(empty);
  }
  ~ScratchDirectory() {
    // rmdir removes only an empty directory, so the file has to go first. A test that puts another
    // file in here must remove it itself, or the directory stays behind.
    unlink(EmptyFile().c_str());
    rmdir(path_.c_str());
  }
  // The destructor deletes the directory on disk, so a copy would remove it while the other object
  // still hands out its path.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string EmptyFile() const { return path_ + "/empty"; }

 private:
  std::string path_;
};

TEST(KovaMsgCliTest, HelpNamesEveryCommandOptionAndExitStatus) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"help"},
                                             {"decode", "--help"},
                                             {"payload", "-h"},
                                             {"--json", "--help"}}) {
    // Help is accepted in place of a command, after one and after --json, and the result is the
    // same plain usage on out each time. With decode it also has to win before the command turns
    // to its input.
    const Result result = RunKovaMsg(arguments);
    EXPECT_EQ(result.status, KovaMsg::kOk);
    EXPECT_EQ(result.out, KovaMsg::Usage());
    EXPECT_EQ(result.err, "");
  }
  const std::string usage = KovaMsg::Usage();
  // Fragments rather than the whole text, so the usage can be reworded around them. A new option,
  // command or exit status needs its own entry here to be covered.
  for (const char* text :
       {"decode [--json | --brief] [FILE | -]", "decode [--json | --brief] --hex HEX...", "--brief",
        "payload [--json] NANOAPP TYPE [HEX... | -]", "layouts [--json] [NANOAPP]",
        "--help | -h | --version", "0 done", "1 refused", "2 bad arguments or input",
        "3 the output could not be written"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

TEST(KovaMsgCliTest, VersionIsTheProjects) {
  EXPECT_STREQ(KovaMsg::Version(), KOVA_MSG_VERSION);
  EXPECT_NE(std::string(KovaMsg::Version()), "");
  const Result text = RunKovaMsg({"--version"});
  EXPECT_EQ(text.status, KovaMsg::kOk);
  EXPECT_EQ(text.out, std::string("kova-msg ") + KOVA_MSG_VERSION + "\n");
  const Result json = RunKovaMsg({"--version", "--json"});
  EXPECT_EQ(json.status, KovaMsg::kOk);
  // An ordered_json object compares as a sequence of pairs, so this checks the order of the keys
  // as well as their values.
  EXPECT_EQ(Parse(json.out), Json({{"name", "kova-msg"}, {"version", KOVA_MSG_VERSION}}));
}

// One row serves two runs. The error is kept without the "kova-msg: " prefix, the --help pointer
// and the newline, so the same string can be compared with the text line and with the JSON error
// field.
struct ErrorCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string input;
  int status;
  std::string error;  // the line after "kova-msg: "
  bool badArguments;  // text: the line points to --help
};

// The scratch directory comes from the caller because its random path is part of the commands and
// of the expected messages. The rows copy the path but do not keep the directory alive.
std::vector<ErrorCase> ErrorCases(const ScratchDirectory& scratch) {
  // Nothing creates this name, so opening it fails with ENOENT. The directory row expects "cannot
  // read" instead of "cannot open", which keeps the two failures apart by the step that failed.
  const std::string missing = scratch.path() + "/missing";
  // Status kUsage covers both bad arguments and bad input; badArguments is what separates them. An
  // unknown option or nanoapp gets the pointer to --help, while a missing file or an odd number of
  // hex digits does not, since the usage would not explain it.
  return {
      {"UnknownOption", {"decode", "--yaml"}, "", KovaMsg::kUsage, "unknown option --yaml", true},
      {"NoCommand", {}, "", KovaMsg::kUsage, "no command", true},
      {"UnknownCommand", {"encode"}, "", KovaMsg::kUsage, "unknown command encode", true},
      {"MissingFile",
       {"decode", missing},
       "",
       KovaMsg::kUsage,
       "cannot open " + missing + ": No such file or directory",
       false},
      {"Directory",
       {"decode", scratch.path()},
       "",
       KovaMsg::kUsage,
       "cannot read " + scratch.path() + ": Is a directory",
       false},
      {"EmptyFile",
       {"decode", scratch.EmptyFile()},
       "",
       KovaMsg::kUsage,
       "empty input: a host message has at least 12 bytes",
       false},
      {"EmptyStandardInput",
       {"decode"},
       "",
       KovaMsg::kUsage,
       "empty input: a host message has at least 12 bytes",
       false},
      {"OnlyWhiteSpace",
       {"decode", "-"},
       " \n",
       KovaMsg::kUsage,
       "empty input: a host message has at least 12 bytes",
       false},
      {"EmptyHex",
       {"decode", "--hex", ""},
       "",
       KovaMsg::kUsage,
       "empty input: a host message has at least 12 bytes",
       false},
      {"BadHex",
       {"decode", "--hex", "0a0"},
       "",
       KovaMsg::kUsage,
       "bad hex: odd number of hex digits in \"0a0\"",
       false},
      {"BadPayloadHexOnStandardInput",
       {"payload", "drop_detect", "6"},
       "0a0b0\n",
       KovaMsg::kUsage,
       "bad hex: odd number of hex digits in \"0a0b0\"",
       false},
      {"UnknownNanoapp",
       {"payload", "nope", "6"},
       "",
       KovaMsg::kUsage,
       "unknown nanoapp nope (known: drop_detect, ip_health, ar_bridge, structural_health or their "
       "IDs)",
       true},
      {"LayoutsOfAnUnknownNanoapp",
       {"layouts", "0x5A656E7472001060"},
       "",
       KovaMsg::kUsage,
       "unknown nanoapp 0x5A656E7472001060 (known: drop_detect, ip_health, ar_bridge, "
       "structural_health or their IDs)",
       true},
      {"Refused",
       {"decode", "--hex", "0c000000 00000000 00000000"},
       "",
       KovaMsg::kRefused,
       "refused: the verifier does not accept these 12 bytes as a host message: the root "
       "offset at byte 0 points to byte 12, past the end of the 12-byte buffer",
       false},
  };
}

// In text, one line on err (where the arguments were bad, with a pointer to
// --help rather than the whole usage); under --json, one object on out with
// the same error and the status.
TEST(KovaMsgCliTest, ErrorsAreOneLineOrUnderJsonOneObject) {
  const ScratchDirectory scratch;
  for (const ErrorCase& error : ErrorCases(scratch)) {
    SCOPED_TRACE(error.name);
    const Result text = RunKovaMsg(error.arguments, error.input);
    EXPECT_EQ(text.status, error.status);
    EXPECT_EQ(text.out, "");
    // For the row NoCommand this builds "kova-msg: no command (kova-msg --help shows the usage)"
    // and a newline. Comparing all of err also proves that no second line follows.
    EXPECT_EQ(text.err, "kova-msg: " + error.error +
                            (error.badArguments ? " (kova-msg --help shows the usage)" : "") +
                            "\n");

    // The flag comes last, after the operands, so it has to be recognised even behind the value of
    // --hex and where there is no command at all.
    const Result json = RunKovaMsg(WithJson(error.arguments), error.input);
    EXPECT_EQ(json.status, error.status);
    EXPECT_EQ(json.err, "");
    const Json object = Parse(json.out);
    EXPECT_EQ(object["error"], error.error);
    EXPECT_EQ(object["status"], error.status);
  }
}

TEST(KovaMsgCliTest, RefusalUnderJsonNamesTheCheck) {
  const Result json = RunKovaMsg({"decode", "--json", "--hex", "0c000000 00000000 00000000"});
  // ASSERT, because the refusal object is looked up next and belongs only to a refused run.
  ASSERT_EQ(json.status, KovaMsg::kRefused);
  const Json refusal = Parse(json.out)["refusal"];
  // The first four bytes, 0c 00 00 00, are the root offset in little-endian order, which is 12. A
  // 12-byte buffer has bytes 0 to 11, so the offset points just past the end. The position is
  // where the bad offset is stored, not where it points.
  EXPECT_EQ(refusal, Json({{"check", "bad_offset"},
                           {"path", ""},
                           {"position", 0},
                           {"reason",
                            "the root offset at byte 0 points to byte 12, past the end of the "
                            "12-byte buffer"},
                           {"size", 12}}));
}

// --- Payloads from standard input.

std::string Raw(const PayloadBytes& payload) {
  // Copying by iterators keeps zero bytes. The payloads below begin with two of them, and a string
  // built from a plain char pointer would stop at the first.
  return std::string(payload.bytes().begin(), payload.bytes().end());
}

TEST(KovaMsgCliTest, PayloadReadsStandardInputWithoutHexArguments) {
  // Little-endian floats: 1.0 is 00 00 80 3f and 100.0 is 00 00 c8 42, the same eight bytes that
  // the colon-separated string below spells out.
  const PayloadBytes peak = PayloadBytes(8).F32(0, 1.0f).F32(4, 100.0f);
  const Result fromArguments =
      RunKovaMsg({"payload", "ip_health", "3", HexText::Encode(peak.bytes())});
  // This output is the reference for the later comparisons, so the test stops here if it could not
  // be made.
  ASSERT_EQ(fromArguments.status, KovaMsg::kOk) << fromArguments.err;
  // Raw bytes, hex text and hex read from standard input print alike.
  for (const std::string& input :
       {Raw(peak), HexText::Encode(peak.bytes()) + "\n", std::string("0000803f:0000c842")}) {
    // No argument says which form the input has. The raw form starts with two zero bytes, while
    // the hex forms start with the character 0, so the command has to tell them apart from the
    // content.
    const Result fromInput = RunKovaMsg({"payload", "ip_health", "3"}, input);
    EXPECT_EQ(fromInput.status, KovaMsg::kOk) << fromInput.err;
    EXPECT_EQ(fromInput.out, fromArguments.out);
  }
  // Hex arguments win over standard input.
  EXPECT_EQ(RunKovaMsg({"payload", "ip_health", "3", HexText::Encode(peak.bytes())}, "zz").out,
            fromArguments.out);
}

TEST(KovaMsgCliTest, DashIsStandardInputForPayloadAsForDecode) {
  const PayloadBytes peak = PayloadBytes(8).F32(0, 1.0f).F32(4, 100.0f);
  const Result fromArguments =
      RunKovaMsg({"payload", "ip_health", "3", HexText::Encode(peak.bytes())});
  // The dash stands where hex operands would, so it must be taken as the name of standard input
  // and not parsed as a hex digit.
  const Result fromDash = RunKovaMsg({"payload", "ip_health", "3", "-"}, Raw(peak));
  EXPECT_EQ(fromDash.status, KovaMsg::kOk) << fromDash.err;
  EXPECT_EQ(fromDash.out, fromArguments.out);
}

// A command that reads standard input from a terminal says so on err first,
// so that it does not look hung; from a file or a pipe it says nothing.
TEST(KovaMsgCliTest, ReadingATerminalSaysItWaitsForInput) {
  const std::string peak = "0000803f0000c842\n";
  // Each run below has to end with kOk, so this has to stay a message that decode accepts. Its
  // spaces and newline are allowed both on standard input and as the operand of --hex.
  const std::string request =
      "10000000 00000a00 10000700 08000e00 0a000000 00000004 0c000000 00000000 04000400 "
      "04000000\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    bool waits;  // reads standard input
  };
  const std::vector<Case> cases = {
      {{"decode"}, request, true},
      {{"decode", "-"}, request, true},
      {{"decode", "--json"}, request, true},
      {{"payload", "ip_health", "3"}, peak, true},
      {{"payload", "ip_health", "3", "-"}, peak, true},
      {{"decode", "--hex", request}, "", false},
      {{"payload", "ip_health", "3", peak}, "", false},
      {{"layouts"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    for (const bool terminal : {false, true}) {
      // New streams for each pass: the first run consumes the input, and text left in err would be
      // counted again in the second.
      std::istringstream in(c.input);
      std::ostringstream out;
      std::ostringstream err;
      // The null close callback means there is nothing to close, and the run still succeeds. The
      // last argument answers whether standard input is a terminal, so the test needs no real one.
      const int status =
          KovaMsg::Run(c.arguments, in, out, err, nullptr, [terminal] { return terminal; });
      EXPECT_EQ(status, KovaMsg::kOk) << err.str();
      const bool said = err.str().find("waiting for input on the terminal") != std::string::npos;
      // Both conditions are needed: decode on a terminal prints the note, decode from a pipe does
      // not, and layouts on a terminal does not either because it never reads input.
      EXPECT_EQ(said, terminal && c.waits) << err.str();
      const std::string note = err.str();
      if (said) {
        EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
      }
    }
  }
}

TEST(KovaMsgCliTest, EmptyPayloadFromStandardInputOrAnEmptyArgument) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"payload", "--json", "ar_bridge", "3"}, {"payload", "--json", "ar_bridge", "3", ""}}) {
    // The first form reads the default input of RunKovaMsg, the second passes an argument with no
    // digits. Both count as a payload of zero bytes, whereas decode reports empty input as an
    // error.
    const Result result = RunKovaMsg(arguments);
    EXPECT_EQ(result.status, KovaMsg::kOk) << result.err;
    EXPECT_EQ(Parse(result.out)["payload_size"], 0);
  }
}

// --- Output that cannot be written.

// Takes `room` bytes, then fails every write with `error` as errno.
class FullStreamBuffer : public std::streambuf {
 public:
  FullStreamBuffer(size_t room, int error) : room_(room), error_(error) {}
  const std::string& written() const { return written_; }

 protected:
  // The buffer never sets up a put area, so single characters arrive here one by one and nothing
  // is held back until a flush. They go through xsputn to share its count of the remaining room.
  int_type overflow(int_type c) override {
    // A call with eof carries no character to store, and not_eof gives back a value that means
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    // Takes the smaller of size and room. With room 10 a write of 25 bytes stores 10, leaves room
    // 0 and returns 10; the short count makes the ostream set badbit. A further write stores
    // nothing.
    const size_t taken = static_cast<size_t>(size) < room_ ? static_cast<size_t>(size) : room_;
    written_.append(data, taken);
    room_ -= taken;
    // A stream reports only that it failed, so the reason has to travel in errno. It is set on a
    // short write only and otherwise left as it was.
    if (taken < static_cast<size_t>(size)) errno = error_;
    return static_cast<std::streamsize>(taken);
  }

 private:
  size_t room_;
  const int error_;
  std::string written_;
};

struct WriteFailure {
  std::string name;
  std::vector<std::string> arguments;
  size_t room;       // bytes written before the stream fails
  // Zero is success and an errno value such as EIO adds its text to the line; -1 is a failure with
  // no known reason, so the line ends without one.
  int closeError;    // what closing the output returns
  std::string line;  // on err
};

TEST(KovaMsgCliTest, OutputThatCannotBeWrittenFailsTheRun) {
  // A valid message, so that decode itself succeeds and the output is the only thing that can
  // fail.
  const std::string encoded = HexText::Encode(kova::fuzz::Encoded(
      [](auto& builder) { android::chre::HostProtocolHost::encodeTimeSyncMessage(builder, 7); }));
  const std::string full = "kova-msg: cannot write the output: No space left on device\n";
  // The JSON rows expect their object on err, since out is the stream that failed. In
  // ErrorUnderJson the single byte 00 is already an error, yet the failed write decides the status
  // and the message. SIZE_MAX as room lets all writes through, so only the close can fail.
  const std::vector<WriteFailure> cases = {
      {"FullAtOnce", {"layouts"}, 0, 0, full},
      {"FullHalfWay", {"layouts"}, 100, 0, full},
      {"DecodeText", {"decode", "--hex", encoded}, 10, 0, full},
      {"DecodeJson",
       {"decode", "--json", "--hex", encoded},
       10,
       0,
       "{\"error\":\"cannot write the output: No space left on device\",\"status\":3}\n"},
      {"ErrorUnderJson",
       {"decode", "--json", "--hex", "00"},
       5,
       0,
       "{\"error\":\"cannot write the output: No space left on device\",\"status\":3}\n"},
      {"Help", {"--help"}, 0, 0, full},
      {"CloseFails",
       {"layouts"},
       SIZE_MAX,
       EIO,
       "kova-msg: cannot write the output: Input/output error\n"},
      {"CloseFailsWithoutErrno",
       {"--version"},
       SIZE_MAX,
       -1,
       "kova-msg: cannot write the output\n"},
  };
  for (const WriteFailure& failure : cases) {
    SCOPED_TRACE(failure.name);
    FullStreamBuffer buffer(failure.room, ENOSPC);
    std::ostream out(&buffer);
    std::istringstream in;
    std::ostringstream err;
    int closed = 0;
    const int status = KovaMsg::Run(failure.arguments, in, out, err, [&] {
      ++closed;
      return failure.closeError;
    });
    EXPECT_EQ(status, KovaMsg::kOutputError);
    EXPECT_EQ(err.str(), failure.line);
    // The close callback runs once even when the writes before it have failed, so the output is
    // neither left open nor closed twice.
    EXPECT_EQ(closed, 1);
  }
}

TEST(KovaMsgCliTest, OutputThatIsWrittenIsClosedOnce) {
  // With SIZE_MAX as room no write comes up short, so the error value 0 is never stored in errno.
  FullStreamBuffer buffer(SIZE_MAX, 0);
  std::ostream out(&buffer);
  std::istringstream in;
  std::ostringstream err;
  int closed = 0;
  const auto close = [&] {
    ++closed;
    return 0;
  };
  EXPECT_EQ(KovaMsg::Run({"--version"}, in, out, err, close), KovaMsg::kOk);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(buffer.written(), std::string("kova-msg ") + KOVA_MSG_VERSION + "\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
