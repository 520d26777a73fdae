// decode's readers of traffic: the splitter finds where each host message
// ends in bytes that hold several (and leaves what follows); xxd and
// hexdump -C dumps read back to their bytes, and dumps that do not read back
// are refused with the line and the reason; decode takes every form of
// input, numbers its entries by line or offset, reports what does not
// decode, and refuses empty input as bad input.
#include "tools/kova-msg/traffic_input.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "fuzz/message_bytes.h"
#include "sim/fake_chre_daemon.h"
#include "tests/tools/kova-msg/kova_msg_run.h"
#include "tools/kova-msg/hex_dump_reader.h"
#include "tools/kova-msg/host_message_splitter.h"
#include "tools/kova-msg/kova_msg.h"
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"

namespace kova {
namespace msg {
namespace {

using fuzz::Bytes;
using Line = HexDumpReader::Line;
using Style = HexDumpReader::Style;

// The library's nanoapp list request: 40 bytes.
Bytes ListRequest() {
  // The lambda fills the builder that `Encoded` passes to it, and the encoded bytes come back as
  // the result. Later tests depend on the exact size and content: offsets 40 and 80 are written
  // out as numbers, and the dump rows spell these bytes by hand. If the encoding changes, those
  // literals have to change with it.
  return fuzz::Encoded([](flatbuffers::FlatBufferBuilder& b) {
    android::chre::HostProtocolHost::encodeNanoappListRequest(b);
  });
}

// Builds a message from one nanoapp with type 6. Only the payload length varies. The filler 0xA5
// is not zero, so payload bytes can be told apart from zero padding in a failing test.
Bytes NanoappMessage(size_t payloadSize) {
  return sim::FakeChreDaemon::NanoappMessagePacket(engine::DropDetectNanoapp::kId, 6,
                                                   Bytes(payloadSize, 0xA5), 0xFFFF);
}

// Host messages of several sizes, so that each padding is met.
std::vector<Bytes> Messages() {
  // Gives twelve messages: the request, a list of three nanoapps, and payloads of 0 to 9 bytes.
  // Sizes 0 to 9 go through each remainder of 4 and of 8, so the end of the payload falls at each
  // position within an aligned word.
  std::vector<Bytes> messages = {ListRequest(), sim::FakeChreDaemon::NanoappListPacket({1, 2, 3})};
  for (size_t size = 0; size <= 9; ++size) messages.push_back(NanoappMessage(size));
  return messages;
}

// Works on a copy of `a`, so neither argument changes and calls can be nested to join three parts.
// Either side may be empty.
Bytes Joined(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// Covers a message alone, a message before each of the twelve (itself included), which makes 144
// pairs, and a message before three stray bytes. The length has to come from the message's own
// structure, because the buffer size is no help once something follows.
TEST(HostMessageSplitterTest, EachMessageEndsWhereItsBytesEnd) {
  for (const Bytes& message : Messages()) {
    SCOPED_TRACE(message.size());
    EXPECT_EQ(HostMessageSplitter::MessageLength(message.data(), message.size()), message.size());
    // Followed by any other message, or by bytes that hold none.
    for (const Bytes& next : Messages()) {
      const Bytes both = Joined(message, next);
      // An ASSERT, because the next check starts reading at `message.size()`. If the first length
      // were wrong, the result for the second message would mean little.
      ASSERT_EQ(HostMessageSplitter::MessageLength(both.data(), both.size()), message.size());
      const size_t rest = both.size() - message.size();
      EXPECT_EQ(HostMessageSplitter::MessageLength(both.data() + message.size(), rest),
                next.size());
    }
    // Three bytes are fewer than the 4-byte root offset that starts a FlatBuffers buffer, so they
    // cannot hold a message and must not be counted in the length of the one before them.
    const Bytes trailing = Joined(message, {0x41, 0x42, 0x43});
    EXPECT_EQ(HostMessageSplitter::MessageLength(trailing.data(), trailing.size()), message.size());
  }
}

// A length of 0 is how the splitter says that no message starts here. A caller that steps through
// a buffer by the returned length must stop on 0, or it would never advance.
TEST(HostMessageSplitterTest, BytesWithoutAMessageHaveNone) {
  const Bytes message = ListRequest();
  // The first case is an empty vector, whose `data()` may be null, so the splitter must accept a
  // null pointer with size 0. The third case is a real message without its last byte: being nearly
  // whole is not enough, since the whole message must lie inside the buffer.
  const std::vector<Bytes> cases = {
      {},
      {0x10, 0x00, 0x00},
      Bytes(message.begin(), message.end() - 1),  // cut short
      Bytes(64, 0x00),
      Bytes(64, 0xFF),
      sim::FakeChreDaemon::CorruptedPacket(),
  };
  for (const Bytes& bytes : cases) {
    // The cases have no names, so a failure prints the size of the bytes to show which one it was.
    EXPECT_EQ(HostMessageSplitter::MessageLength(bytes.data(), bytes.size()), 0u) << bytes.size();
  }
}

// Numbers the lines from 1, as the reader's errors do. The number is computed before the line is
// added: with an empty vector the first line gets 0 + 1 = 1.
std::vector<Line> Numbered(const std::vector<std::string>& texts) {
  std::vector<Line> lines;
  for (const std::string& text : texts) lines.push_back({static_cast<int>(lines.size()) + 1, text});
  return lines;
}

// A dump and the bytes it must give back. `lines` must not be empty, because the test passes
// `lines[0]` to `Recognise`, and `bytes` must not be empty, because the test looks at the first
// and last entry of the line map.
struct GoodDump {
  const char* what;
  Style style;
  std::vector<std::string> lines;
  Bytes bytes;
};

// xxd and hexdump -C of the list request (and of it with "AB" after it).
const Bytes kAb = {0x41, 0x42};

// The rows are literals while the expected bytes come from the encoder, so the two check each
// other. Two rows need care. The one at 00000020 starts at 32, so it holds bytes 32 to 39 of the
// request, and a first offset other than zero is accepted. In the row of blanks, the ASCII column
// itself starts with a space, which must be read as data and not as part of the gap. The closing
// 0000002a of the hexdump is 42, that is 40 + 2 bytes.
std::vector<GoodDump> GoodDumps() {
  const Bytes request = ListRequest();
  return {
      {"xxd",
       Style::kXxd,
       {"00000000: 1000 0000 0000 0a00 1000 0700 0800 0e00  ................",
        "00000010: 0a00 0000 0000 0004 0c00 0000 0000 0000  ................",
        "00000020: 0400 0400 0400 0000                      ........"},
       request},
      {"xxd, its padding trimmed",
       Style::kXxd,
       {"00000000: 1000 0000 0000 0a00 1000 0700 0800 0e00  ................",
        "00000010: 0a00 0000 0000 0004 0c00 0000 0000 0000  ................",
        "00000020: 0400 0400 0400 0000 4142                 ........AB"},
       Joined(request, kAb)},
      {"xxd -g1 -c8 -u",
       Style::kXxd,
       {"00000000: 10 00 00 00 00 00 0A 00  ........",
        "00000008: 10 00 07 00 08 00 0E 00  ........",
        "00000010: 0A 00 00 00 00 00 00 04  ........",
        "00000018: 0C 00 00 00 00 00 00 00  ........",
        "00000020: 04 00 04 00 04 00 00 00  ........"},
       request},
      {"xxd of printable bytes, with blanks among them",
       Style::kXxd,
       {"00000000: 2041 2042                                 A B"},
       {0x20, 0x41, 0x20, 0x42}},
      {"xxd -s, from an offset",
       Style::kXxd,
       {"00000020: 0400 0400 0400 0000                      ........"},
       Bytes(request.end() - 8, request.end())},
      {"hexdump -C",
       Style::kHexdumpC,
       {"00000000  10 00 00 00 00 00 0a 00  10 00 07 00 08 00 0e 00  |................|",
        "00000010  0a 00 00 00 00 00 00 04  0c 00 00 00 00 00 00 00  |................|",
        "00000020  04 00 04 00 04 00 00 00  41 42                    |........AB|", "0000002a"},
       Joined(request, kAb)},
  };
}

TEST(HexDumpReaderTest, GoodDumpsReadBackToTheirBytes) {
  for (const GoodDump& dump : GoodDumps()) {
    SCOPED_TRACE(dump.what);
    // Starts as xxd, so for the hexdump -C case the comparison below shows that `Recognise` really
    // set the style.
    Style style = Style::kXxd;
    ASSERT_TRUE(HexDumpReader::Recognise(dump.lines[0], &style));
    EXPECT_EQ(style, dump.style);
    Bytes bytes;
    std::vector<int> lineOf;
    std::string error;
    // Stops here on failure, because the checks below read `bytes` and `lineOf`, which are of use
    // only after a successful read.
    ASSERT_TRUE(HexDumpReader::Read(dump.style, Numbered(dump.lines), &bytes, &lineOf, &error))
        << error;
    EXPECT_EQ(bytes, dump.bytes);
    // The line map has one entry for each byte, which lets a later error about a byte name the
    // line it came from. Equal sizes also make `front()` and `back()` valid below, since no good
    // dump is empty.
    ASSERT_EQ(lineOf.size(), bytes.size());
    EXPECT_EQ(lineOf.front(), 1);
    // A hexdump -C listing ends with a bare offset that holds no bytes, so its last byte comes
    // from the line before: 4 lines give 3. An xxd dump has no such line, so there the last byte
    // comes from the last line.
    EXPECT_EQ(lineOf.back(), dump.style == Style::kXxd ? static_cast<int>(dump.lines.size())
                                                       : static_cast<int>(dump.lines.size()) - 1);
  }
}

// Texts that come close to a dump row but must be left to the other forms: plain hex with and
// without blanks, a capture line, an offset of only three digits, a hexdump row with one space
// after its offset where the good one has two, and a row behind a comment sign.
TEST(HexDumpReaderTest, OtherTextIsNotADump) {
  Style style = Style::kXxd;
  for (const char* text : {"1000000000000a00", "10 00 00 00", "0.25 to_host packet 10", "000: 10",
                           "00000000 10 00 |..|", "# 00000000: 1000"}) {
    EXPECT_FALSE(HexDumpReader::Recognise(text, &style)) << text;
  }
}

// A dump that must be refused. `error` is searched for within the message, so an entry may give
// the line number, the reason or both, and the rest of the wording can change freely.
struct BadDump {
  const char* what;
  Style style;
  std::vector<std::string> lines;
  const char* error;  // a part of it
};

const BadDump kBadDumps[] = {
    {"xxd -e, its last group right-aligned",
     Style::kXxd,
     {"00000000: 00000010 000a0000 00070010 000e0008  ................",
      "00000010:     4241                             AB"},
     "line 2: "},
    {"a printable byte that the ASCII column does not show",
     Style::kXxd,
     {"00000000: 4142 4344  ABCE"},
     "line 1: its ASCII column does not match its hex bytes"},
    {"xxd -e of printable bytes",
     Style::kXxd,
     {"00000000: 44434241  ABCD"},
     "its ASCII column does not match"},
    {"a '*' line of lines left out",
     Style::kHexdumpC,
     {"00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|", "*",
      "00000040"},
     "line 2: '*' stands for lines that the dump left out"},
    {"an offset that skips",
     Style::kXxd,
     {"00000000: 1000 0000  ....", "00000008: 1000 0000  ...."},
     "line 2: its offset 0x8 does not follow on from the bytes before it (0x4 expected)"},
    {"an odd hex group", Style::kXxd, {"00000000: 100 0000  ..."}, "'100' in the hex columns"},
    {"no ASCII column", Style::kXxd, {"00000000: 1000 0000"}, "it has no ASCII column"},
    {"no |ASCII| column",
     Style::kHexdumpC,
     {"00000000  10 00 00 00  |...."},
     "line 1: it has no |ASCII| column"},
    {"a line of another dump",
     Style::kXxd,
     {"00000000: 1000 0000  ....", "00000004  10 00 00 00  |....|"},
     "line 2: it is not a line of the dump"},
    {"a bare offset before the end",
     Style::kHexdumpC,
     {"00000000  10 00 00 00  |....|", "00000004", "00000004  10 00 00 00  |....|"},
     "line 2: a bare offset ends the dump"},
};

// The style is passed in directly and `Recognise` is not called, so these cases exercise `Read`
// alone.
TEST(HexDumpReaderTest, DumpsThatDoNotReadBackAreRefusedWithTheLineAndWhy) {
  for (const BadDump& dump : kBadDumps) {
    Bytes bytes;
    std::vector<int> lineOf;
    std::string error;
    // An EXPECT, so one dump that is wrongly accepted does not hide the results of the others. In
    // that case `error` stays empty and the search below would fail too.
    EXPECT_FALSE(HexDumpReader::Read(dump.style, Numbered(dump.lines), &bytes, &lineOf, &error))
        << dump.what;
    EXPECT_NE(error.find(dump.error), std::string::npos)
        << dump.what << ": '" << error << "' lacks '" << dump.error << "'";
  }
}

// The result of one run. `out` and `err` are kept apart because the tests check which stream a
// text goes to: entries go to `out`, notes and summaries to `err`.
struct Decoded {
  int status;
  std::string out;
  std::string err;
};

// Runs the whole command in the test's process on string streams, so no file or child process is
// needed. `input` is a `std::string` because raw messages contain zero bytes: the request's second
// byte is 0x00, where a C string would end.
Decoded Decode(const std::string& input, bool json = false) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> arguments = {"decode"};
  if (json) arguments.push_back("--json");
  const int status = KovaMsg::Run(arguments, in, out, err);
  return {status, out.str(), err.str()};
}

// Two lower-case digits for each byte, high half first and nothing between them: 0xA5 gives "a5".
// No bytes give an empty string. The result is used both as hex text and as the payload of capture
// lines.
std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Built from iterators, so zero bytes are kept and the length is exactly that of `bytes`.
std::string Raw(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The form is decided from the content alone, with no option or file name to help.
TEST(TrafficInputTest, EachFormIsToldByItsContent) {
  const Bytes request = ListRequest();
  struct Case {
    std::string input;
    Traffic::Form form;
  };
  // Comments and blank lines do not settle the form: the third case starts with a comment and is
  // still hex text, and the sixth is a capture because of the line after its comment. The `#
  // kova-capture` header is the exception, since it settles the form with nothing after it. The
  // last case shows that a capture line needs neither a header nor a time.
  const Case cases[] = {
      {Raw(request), Traffic::Form::kRawBytes},
      {Hex(request) + "\n" + Hex(request) + "\n", Traffic::Form::kHexText},
      {"# two\n" + Hex(request) + "  # one\n", Traffic::Form::kHexText},
      {"00000000: 1000 0000  ....\n", Traffic::Form::kDump},
      {"# kova-capture 1 x\n", Traffic::Form::kCapture},
      {"\n# by hand\n0.5 to_host drop_detect 6 -\n", Traffic::Form::kCapture},
      {"display On\n", Traffic::Form::kCapture},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrafficInput::FormOf(Bytes(c.input.begin(), c.input.end())), c.form) << c.input;
  }
}

TEST(TrafficInputTest, EmptyInputIsBadInput) {
  // Input can be empty in several ways: no bytes, only line ends, blanks with a CRLF, a lone
  // comment, or a capture header without records. Each gives `kUsage`, while bytes that are there
  // but hold no message give `kRefused`.
  for (const char* input : {"", "\n\n", "  \r\n", "# only a comment\n", "# kova-capture 1 x\n"}) {
    const Decoded run = Decode(input);
    EXPECT_EQ(run.status, KovaMsg::kUsage) << "'" << input << "': " << run.err;
    EXPECT_NE(run.err.find("empty input"), std::string::npos) << "'" << input << "': " << run.err;
  }
}

TEST(TrafficInputTest, MessagesBackToBackDecodeInOrderAndLeftoversAreReported) {
  const Bytes request = ListRequest();
  const Bytes message = NanoappMessage(5);
  // Raw bytes: entries by offset; what follows the last message, which the
  // verifier accepts as part of it, is reported.
  Decoded run = Decode(Raw(Joined(Joined(request, message), {0x41, 0x42, 0x43})));
  EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
  EXPECT_NE(run.out.find("messages:\n  [0]:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  [1]:"), std::string::npos) << run.out;
  // The leftovers belong to the second entry and must not turn up as a third.
  EXPECT_EQ(run.out.find("\n  [2]:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("offset: " + std::to_string(request.size())), std::string::npos);
  EXPECT_NE(run.out.find("trailing_bytes: \"ABC\" (414243"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("note: bytes after a host message that hold none"), std::string::npos);
  EXPECT_NE(run.err.find("3 bytes at offset " + std::to_string(request.size() + message.size())),
            std::string::npos)
      << run.err;
  // One message with trailing bytes prints as one message, its trailing
  // bytes, and the note.
  run = Decode(Raw(Joined(request, {0x41})));
  EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
  // `rfind(text, 0)` can match only at position 0, so a result of 0 means "starts with". What
  // prints for the message alone must be the start of what prints with a byte after it.
  EXPECT_EQ(run.out.rfind(Decode(Raw(request)).out, 0), 0u) << run.out;
  EXPECT_NE(run.out.find("trailing_bytes: \"A\" (41, 1 byte)"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("1 byte at offset 40"), std::string::npos) << run.err;
  // Bytes that hold no message from their start are refused.
  run = Decode(Raw(Joined({0x41, 0x42, 0x43, 0x44}, request)));
  EXPECT_EQ(run.status, KovaMsg::kRefused) << run.err;
  // Hex, one message per line: a bad line is reported and the next is read.
  run = Decode(Hex(request) + "\n" + "0c000000 0000\n" + Hex(message) + "\n");
  EXPECT_EQ(run.status, KovaMsg::kRefused) << run.err;
  EXPECT_NE(run.out.find("line: 3"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("(line 2)"), std::string::npos) << run.err;
  // Two good ones.
  run = Decode(Hex(request) + "\n" + Hex(message) + "\n");
  EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
  EXPECT_NE(run.out.find("\n  [1]:"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\n  [2]:"), std::string::npos) << run.out;
}

// Bytes after a host message that hold none (zero bytes too: a message never
// ends with a whole zero word) are reported the same way in every input: the
// entry's "trailing_bytes" with their offset and count, and the note on err
// with their place and count.
TEST(TrafficInputTest, TrailingBytesAreReportedWithTheirOffsetAndCount) {
  const Bytes request = ListRequest();
  const Bytes message = NanoappMessage(5);
  const Bytes list = sim::FakeChreDaemon::NanoappListPacket({1, 2});
  // One whole zero word. It could be taken for padding, so it checks that the splitter ends the
  // message before it.
  const Bytes zeros(4, 0x00);
  const Bytes abc = {0x41, 0x42, 0x43};
  // `trailing` serves twice: as the JSON value and, at two digits for each byte, as the count, so
  // "414243" means 3. `offset` and `place` differ for inputs read by line, where the note also
  // names the line and the offset counts from the start of that line's bytes.
  struct Case {
    const char* what;
    std::string input;
    std::string trailing;  // hex
    size_t offset;
    std::string place;  // in the note
  };
  // In the third case the offset counts from the start of the input, not from the start of the
  // second message, so it is the sum of both sizes.
  const std::vector<Case> cases = {
      {"raw, zero bytes", Raw(Joined(request, zeros)), "00000000", request.size(),
       "offset " + std::to_string(request.size())},
      {"raw, other bytes", Raw(Joined(request, abc)), "414243", request.size(),
       "offset " + std::to_string(request.size())},
      {"raw, after the second message", Raw(Joined(Joined(request, message), abc)), "414243",
       request.size() + message.size(),
       "offset " + std::to_string(request.size() + message.size())},
      {"hex text, zero bytes", Hex(Joined(request, zeros)) + "\n" + Hex(message) + "\n", "00000000",
       request.size(), "line 1 offset " + std::to_string(request.size())},
      {"capture packet", "to_host packet " + Hex(Joined(list, abc)) + "\n", "414243", list.size(),
       "line 1 offset " + std::to_string(list.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded json = Decode(c.input, /*json=*/true);
    EXPECT_EQ(json.status, KovaMsg::kOk) << json.err;
    const nlohmann::ordered_json parsed = test::ParseKovaMsgJson(json.out);
    std::vector<nlohmann::ordered_json> entries = {parsed};
    // Works on a list of entries either way: the members of "messages" if that key is there, or
    // else the whole document as a single entry.
    if (parsed.contains("messages"))
      entries.assign(parsed["messages"].begin(), parsed["messages"].end());
    // Counts the entries that carry trailing bytes. Without the check for exactly one after the
    // loop, output that left the field out would pass, as the loop would skip each entry.
    size_t found = 0;
    for (const nlohmann::ordered_json& entry : entries) {
      if (!entry.contains("trailing_bytes")) continue;
      ++found;
      EXPECT_EQ(entry["trailing_bytes"], c.trailing) << json.out;
      // `value` with a null default is used because `entry` is const, where `[]` needs the key to
      // exist. A missing field becomes null, which is not equal to a number, so the test fails
      // cleanly and prints the output.
      EXPECT_EQ(entry.value("trailing_offset", nlohmann::ordered_json()), c.offset) << json.out;
      EXPECT_EQ(entry.value("trailing_count", nlohmann::ordered_json()), c.trailing.size() / 2)
          << json.out;
    }
    EXPECT_EQ(found, 1u) << json.out;
    const Decoded text = Decode(c.input);
    EXPECT_EQ(text.status, KovaMsg::kOk) << text.err;
    EXPECT_NE(text.out.find("trailing_offset: " + std::to_string(c.offset)), std::string::npos)
        << text.out;
    // The plural "bytes" fits because the cases have 3 or 4 of them; the note for a single byte
    // reads "1 byte".
    const std::string note = std::to_string(c.trailing.size() / 2) + " bytes at " + c.place;
    EXPECT_NE(text.err.find("note: "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find(note), std::string::npos) << note << "\n" << text.err;
  }
}

// A capture read from a stream that checks, as decode reads each line, how
// much of the output decode has written: the entries of the lines before.
class WatchedCapture : public std::streambuf {
 public:
  // Keeps a reference to `out`, not a copy, so the stream must outlive this object and must be the
  // one that the run writes to.
  WatchedCapture(size_t lines, const std::ostringstream& out) : lines_(lines), out_(out) {}
  // The output as it was when line `line` (from 1) was read.
  std::string outputAtLine(size_t line) const { return seen_.at(line - 1); }

 protected:
  // The stream calls this only once the characters handed out before are used up. As one line is
  // handed out at a time, a call means that decode has taken in the previous lines and wants
  // another. A reader that loaded the whole input first would trigger all the snapshots before it
  // wrote anything, and the test would see that.
  int_type underflow() override {
    // Returns before taking a snapshot, so `seen_` ends with exactly one entry for each line, and
    // asking again at the end changes nothing.
    if (next_ == lines_) return traits_type::eof();
    // Taken before the line is made, so entry `next_` holds the output at the moment line `next_`
    // + 1 is asked for.
    seen_.push_back(out_.str());
    // The times rise by a millisecond: with `next_` at 1 the line is "0.001000 display On", since
    // `to_string` prints six decimals.
    line_ = std::to_string(0.001 * static_cast<double>(next_)) + " display On\n";
    ++next_;
    // The stream reads straight from `line_`, so the string must stay unchanged until these
    // characters are used up. That holds because only the next call to this method assigns to it.
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    // Returns the first character without consuming it, as `underflow` must. `to_int_type` keeps a
    // character value from being mistaken for the end mark.
    return traits_type::to_int_type(line_[0]);
  }

 private:
  const size_t lines_;
  const std::ostringstream& out_;
  // Index from 0 of the line to hand out next, and so also the number of lines already handed out.
  size_t next_ = 0;
  // Holds the line being read. It is a member and not a local variable because the stream keeps
  // pointers into it between calls.
  std::string line_;
  // Full copies of the output, one for each line read, so `outputAtLine` can look back at any
  // moment after the run has ended.
  std::vector<std::string> seen_;
};

// decode writes each entry as it reads the input, in both forms: the output
// of the first lines is out before the last lines are read, and the JSON
// written this way is one document.
TEST(TrafficInputTest, DecodeWritesEachEntryAsItReadsTheInput) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::ostringstream out;
    std::ostringstream err;
    WatchedCapture capture(1000, out);
    std::istream in(&capture);
    std::vector<std::string> arguments = {"decode"};
    if (json) arguments.push_back("--json");
    ASSERT_EQ(KovaMsg::Run(arguments, in, out, err), KovaMsg::kOk) << err.str();
    const std::string atLine900 = capture.outputAtLine(900);
    // The character after the number is part of the search text, so a shorter number cannot match
    // the start of a longer one. "line: 80" alone would also be found in "line: 800".
    const auto lineField = [json](int line) {
      return json ? "\"line\": " + std::to_string(line) + ","
                  : "line: " + std::to_string(line) + "\n";
    };
    EXPECT_NE(atLine900.find(lineField(800)), std::string::npos) << atLine900.size();
    EXPECT_EQ(atLine900.find(lineField(900)), std::string::npos);
    if (json) {
      const nlohmann::ordered_json parsed = test::ParseKovaMsgJson(out.str());
      EXPECT_EQ(parsed["messages"].size(), 1000u);
      // Index 999 is the last of the 1000 entries, and lines count from 1, so its line is 1000.
      // The output is parsed as a whole, which also proves that writing piece by piece closed its
      // brackets.
      EXPECT_EQ(parsed["messages"][999]["line"], 1000);
    }
  }
}

// Under --json decode writes one shape whatever the input: {"messages": [...]},
// one message among them too, each with its place.
TEST(TrafficInputTest, JsonHasOneShapeWhateverTheInput) {
  const Bytes request = ListRequest();
  struct Case {
    const char* what;
    std::string input;
    size_t entries;
  };
  const std::vector<Case> cases = {
      {"one raw message", Raw(request), 1},
      {"one message in hex", Hex(request) + "\n", 1},
      {"two messages", Raw(Joined(request, request)), 2},
      {"a dump",
       "00000000: 1000 0000 0000 0a00 1000 0700 0800 0e00  ................\n"
       "00000010: 0a00 0000 0000 0004 0c00 0000 0000 0000  ................\n"
       "00000020: 0400 0400 0400 0000                      ........\n",
       1},
      {"a capture of one line", "to_hub packet " + Hex(request) + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded run = Decode(c.input, /*json=*/true);
    EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
    const nlohmann::ordered_json json = test::ParseKovaMsgJson(run.out);
    ASSERT_TRUE(json.is_object()) << run.out;
    // Exactly one key, so nothing sits beside "messages" at the top level that a reader would have
    // to handle for some inputs and not for others.
    ASSERT_EQ(json.size(), 1u) << run.out;
    ASSERT_TRUE(json.contains("messages")) << run.out;
    EXPECT_EQ(json["messages"].size(), c.entries) << run.out;
    for (const nlohmann::ordered_json& entry : json["messages"]) {
      // The place depends on the form: a byte offset for bytes read in one run, a line number for
      // input read by line. Either one is accepted here.
      EXPECT_TRUE(entry.contains("offset") || entry.contains("line")) << entry.dump();
    }
  }
}

// A nanoapp message of a capture has its nanoapp and type in the same place
// whichever transport carried it, and a HAL line keeps the capture's names
// of its fields (endpoint=, permissions=, reliable=, seq=).
TEST(TrafficInputTest, CaptureRecordsShowTheNanoappInOnePlaceWithTheCapturesNames) {
  // Two little-endian floats: 00 00 80 3f is 0x3F800000, which is 1.0, and 00 00 c8 42 is
  // 0x42C80000, which is 100.0. At 8 bytes it is just long enough for a peak to decode.
  const Bytes peak = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0xc8, 0x42};
  const Bytes packet =
      sim::FakeChreDaemon::NanoappMessagePacket(0x5A656E7472001022, 3, peak, 0xFFFF);
  // The same payload travels twice: first as a HAL line with its fields written out, then inside
  // an encoded packet. The checks on entry 0 below rely on this order.
  const std::string capture =
      "to_host ip_health 3 endpoint=0x2 permissions=- reliable=1 seq=7 " + Hex(peak) + "\n" +
      "to_host packet client=all nanoapp=ip_health type=3 " + Hex(packet) + "\n";
  const Decoded run = Decode(capture, /*json=*/true);
  ASSERT_EQ(run.status, KovaMsg::kOk) << run.err;
  const nlohmann::ordered_json json = test::ParseKovaMsgJson(run.out);
  ASSERT_EQ(json["messages"].size(), 2u) << run.out;
  for (const nlohmann::ordered_json& entry : json["messages"]) {
    SCOPED_TRACE(entry.value("transport", ""));
    EXPECT_EQ(entry["nanoapp"], "ip_health") << entry.dump();
    // Compared as a string. The ID is far above 2^53, so a JSON reader that keeps numbers as
    // doubles would not hold it exactly.
    EXPECT_EQ(entry["nanoapp_id"], "0x5A656E7472001022") << entry.dump();
    EXPECT_EQ(entry["message_type"], 3) << entry.dump();
    EXPECT_TRUE(entry.contains("decoded")) << entry.dump();
  }
  const nlohmann::ordered_json& hal = json["messages"][0];
  // The values come out typed: 0x2 becomes the number 2, and reliable=1 becomes the boolean true,
  // which does not compare equal to the number 1.
  EXPECT_EQ(hal["endpoint"], 2) << hal.dump();
  EXPECT_EQ(hal["reliable"], true) << hal.dump();
  EXPECT_EQ(hal["seq"], 7) << hal.dump();
  EXPECT_TRUE(hal.contains("permissions")) << hal.dump();
  // The packet's names for these fields must not appear as well, or a HAL record would carry the
  // same fact under two names.
  EXPECT_FALSE(hal.contains("host_endpoint") || hal.contains("sequence_number")) << hal.dump();
}

// Splits at line ends and drops them. A final line end does not add an empty line, so the size of
// the result is the number of printed lines, and empty text gives none.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// decode --brief prints one line per entry, as tcpdump does, with the
// entry's place first, and ends with the status that decode has without it.
TEST(TrafficInputTest, BriefPrintsOneLinePerEntry) {
  const Bytes request = ListRequest();
  // Each inner list belongs to one printed line. Its first part must be how the line starts; the
  // others may be anywhere in it.
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::vector<std::string>> lines;  // what each line holds, in order
  };
  // In the capture, a record without a time has its direction straight after the line number, and
  // the line with the unknown nanoapp still gets its own line of output. In the last case the
  // stray byte is at 80 because two requests of 40 bytes come before it.
  const std::vector<Case> cases = {
      {"a capture",
       "0.5 to_host ip_health 3 0000803f0000c842\n"
       "0.6 display Off\n"
       "to_hub packet client=0 " +
           Hex(request) +
           "\n"
           "to_host drop_detekt 6 -\n",
       {{"line 1 0.5 to_host hal ip_health type 3 (barometric peak)", "magnitude_hpa=1",
         "duration_ms=100", "8 bytes", "reported as atom 100047"},
        {"line 2 0.6 display \"Off\\n\""},
        {"line 3 to_hub socket client=0 NanoappListRequest"},
        {"line 4 error: ", "drop_detekt"}}},
      {"one raw message", Raw(request), {{"offset 0 NanoappListRequest"}}},
      {"raw messages with trailing bytes",
       Raw(Joined(Joined(request, request), {0x41})),
       {{"offset 0 NanoappListRequest"},
        {"offset 40 NanoappListRequest", "1 trailing byte at offset 80"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = KovaMsg::Run({"decode", "--brief"}, in, out, err);
    // Compared with a plain run and not with a fixed value, because the capture holds a bad line
    // on purpose and does not end with `kOk`.
    EXPECT_EQ(status, Decode(c.input).status) << err.str();
    const std::vector<std::string> lines = LinesOf(out.str());
    // An ASSERT, since the loop below uses the same index for both lists and would run past the
    // expected ones if there were more lines than planned.
    ASSERT_EQ(lines.size(), c.lines.size()) << out.str();
    for (size_t i = 0; i < lines.size(); ++i) {
      for (const std::string& part : c.lines[i]) {
        EXPECT_NE(lines[i].find(part), std::string::npos) << part << "\n" << lines[i];
      }
      EXPECT_EQ(lines[i].rfind(c.lines[i][0], 0), 0u) << lines[i];
    }
  }
  // --brief is a text form of decode.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"decode", "--brief", "--json"}, {"payload", "--brief", "ip_health", "3", "00"}}) {
    // The input is a good message, so `kUsage` can come only from the arguments.
    std::istringstream in(Raw(request));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(KovaMsg::Run(arguments, in, out, err), KovaMsg::kUsage) << out.str() << err.str();
  }
}

// Every output writes its hex numbers (IDs above all) in one case: upper,
// as JSON writes IDs and `layouts` lists them.
TEST(TrafficInputTest, HexNumbersHaveOneCaseInEveryOutput) {
  // The second line gives its ID in lower case, so a tool that echoed the input's spelling would
  // be caught.
  const std::string capture =
      "to_host ip_health 3 0000803f0000c842\n"
      "to_host 0x5a656e7472001099 1 endpoint=0x9010 -\n"
      "to_hub packet client=0 " +
      Hex(sim::FakeChreDaemon::NanoappListPacket({1, 2})) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
  };
  const std::vector<Case> cases = {
      {{"decode"}, capture},
      {{"decode", "--json"}, capture},
      {{"decode", "--brief"}, capture},
      {{"decode"}, Raw(sim::FakeChreDaemon::NanoappListPacket({1, 2}))},
      {{"payload", "ip_health", "3", "0000803f0000c842"}, ""},
      {{"layouts"}, ""},
  };
  // Matches both cases on purpose: a pattern for upper case alone would cut a number short or miss
  // it, and a wrong one would go unseen. Only numbers with the 0x prefix are checked, so payload
  // bytes printed as bare hex are free to be in lower case.
  const std::regex hex("0x[0-9A-Fa-f]+");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const test::KovaMsgResult run = test::RunKovaMsg(c.arguments, c.input);
    EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
    size_t numbers = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), hex);
         it != std::sregex_iterator(); ++it) {
      ++numbers;
      const std::string number = it->str();
      // The search starts at position 2, after the prefix.
      EXPECT_EQ(number.find_first_of("abcdef", 2), std::string::npos) << number;
    }
    // Guards against an empty pass: output without a single prefixed number would otherwise meet
    // the rule.
    EXPECT_GT(numbers, 0u) << run.out;
  }
}

// Every "message_type" in `json`, at any depth.
void CollectMessageTypes(const nlohmann::ordered_json& json,
                         std::vector<nlohmann::ordered_json>* types) {
  // Walks the document depth first and appends in document order. Values are taken whatever their
  // kind, so a type written as a string is collected and then fails the caller's check. Plain
  // values end the recursion, and `types` is added to, not cleared.
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (key == "message_type") types->push_back(value);
      CollectMessageTypes(value, types);
    }
  } else if (json.is_array()) {
    for (const nlohmann::ordered_json& value : json) CollectMessageTypes(value, types);
  }
}

// "message_type" is a number in every JSON output, whether or not the type
// has a name (which goes beside it as "message_type_name").
TEST(TrafficInputTest, MessageTypeIsANumberInEveryJsonOutput) {
  const std::string capture =
      "to_host ip_health 3 0000803f0000c842\n"
      "to_host ip_health 9 -\n"
      "to_hub packet client=0 " +
      Hex(ListRequest()) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> names;  // every "message_type_name", in order
  };
  // The `--hex` case is the list request with byte 23 changed from 0x04 to 0x7F, a type for which
  // no name is expected. The cases with type 9 do the same for a nanoapp message. They show that
  // the number stays a number when there is no name to put beside it.
  const std::vector<Case> cases = {
      {{"decode", "--json"}, capture, {"barometric peak", "NanoappListRequest"}},
      {{"decode", "--json"}, Raw(ListRequest()), {"NanoappListRequest"}},
      {{"decode", "--json", "--hex",
        "10000000 00000a00 10000700 08000e00 0a000000 0000007f 0c000000 00000000 04000400 "
        "04000000"},
       "",
       {}},
      {{"payload", "--json", "ip_health", "3", "0000803f0000c842"}, "", {"barometric peak"}},
      {{"payload", "--json", "ip_health", "9", "00"}, "", {}},
      {{"layouts", "--json", "ip_health"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const test::KovaMsgResult run = test::RunKovaMsg(c.arguments, c.input);
    const nlohmann::ordered_json json = test::ParseKovaMsgJson(run.out);
    std::vector<nlohmann::ordered_json> types;
    CollectMessageTypes(json, &types);
    // Without this, output that had lost the field altogether would pass the loop below.
    EXPECT_FALSE(types.empty()) << run.out;
    for (const nlohmann::ordered_json& type : types) {
      EXPECT_TRUE(type.is_number_unsigned()) << type.dump() << "\n" << run.out;
    }
    std::vector<std::string> names;
    // Runs over the printed text, not the parsed document, which finds names at any depth in the
    // order they were written. It depends on the single space after the colon, so a change in the
    // JSON layout would break it.
    const std::regex name("\"message_type_name\": \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), name);
         it != std::sregex_iterator(); ++it) {
      names.push_back((*it)[1]);
    }
    // Compares the whole list, so a name invented for an unnamed type fails just as a missing one
    // does.
    EXPECT_EQ(names, c.names) << run.out;
  }
}

TEST(TrafficInputTest, ACaptureDecodesLineByLine) {
  const Bytes message = sim::FakeChreDaemon::NanoappListPacket({1, 2});
  const std::string capture =
      "# kova-capture 1 test\n"
      "0.1 to_host drop_detect 6 00a3e11100000000 00000000 00000000 cdcc1c41\n"
      "0.2 to_host packet client=all " +
      Hex(message) +
      "\n"
      "0.3 display Off\n";
  Decoded run = Decode(capture, /*json=*/true);
  EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
  EXPECT_NE(run.out.find("\"line\": 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"decoded\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"line\": 4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"display\": \"Off\\n\""), std::string::npos) << run.out;

  // A bad line is bad input; bytes after a packet's message are reported.
  run = Decode(capture + "to_host drop_detekt 6 -\n");
  // An unknown nanoapp makes the line itself bad, hence `kUsage`. The reason is printed in the
  // line's entry on `out`, while the line number is in the message on `err`.
  EXPECT_EQ(run.status, KovaMsg::kUsage) << run.err;
  EXPECT_NE(run.err.find("(line 5)"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("unknown nanoapp 'drop_detekt'"), std::string::npos) << run.out;
  // The two extra bytes are joined straight onto the packet's hex, so only the splitter can tell
  // where the message ends.
  run = Decode(capture + "to_host packet " + Hex(message) + "4142\n");
  EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
  EXPECT_NE(run.err.find("note: bytes after a host message"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("trailing_bytes: \"AB\" (4142"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("2 bytes at line 5 offset " + std::to_string(message.size())),
            std::string::npos)
      << run.err;

  // The number in the header is checked: the other captures here say 1, and a capture that says 2
  // is refused with a message that names its version.
  run = Decode("# kova-capture 2\nto_host drop_detect 6 -\n");
  EXPECT_EQ(run.status, KovaMsg::kUsage);
  EXPECT_NE(run.err.find("format version 2"), std::string::npos) << run.err;
}

// A display line takes the documented states bare, as kova-sim replays
// them; any other bare word is refused with its line, not decoded as a text.
TEST(TrafficInputTest, ADisplayLineTakesOnlyTheDocumentedStatesBare) {
  for (const char* state : {"On", "Off", "LP"}) {
    const Decoded run = Decode(std::string("# kova-capture 1 test\ndisplay ") + state + "\n");
    EXPECT_EQ(run.status, KovaMsg::kOk) << state << ": " << run.err;
  }
  // Three of these differ from a documented state only in case and one is cut short, so the
  // comparison must be exact, with neither folding of case nor matching of prefixes.
  for (const char* word : {"on", "Of", "OFF", "lp"}) {
    const Decoded run = Decode(std::string("# kova-capture 1 test\ndisplay ") + word + "\n");
    EXPECT_EQ(run.status, KovaMsg::kUsage) << word << ": " << run.out;
    EXPECT_NE(run.err.find("(line 2)"), std::string::npos) << word << ": " << run.err;
    EXPECT_NE(run.out.find(std::string("display state '") + word + "' is not On, Off or LP"),
              std::string::npos)
        << word << ": " << run.out;
  }
}

// A captured message to the host that its client drops fails the decode,
// whichever nanoapp sent it: structural_health's client drops every one.
TEST(TrafficInputTest, CapturedMessagesThatTheLibraryDropsDoNotDecode) {
  // `handling` is the text the entry must show. The second case is a known type with too little
  // data, 1 byte where a peak needs 8, so a type that is recognised is not enough on its own.
  const struct {
    const char* line;
    const char* handling;
  } cases[] = {
      {"to_host drop_detect 3 0102", "dropped: logged as an unhandled message type"},
      {"to_host ip_health 3 01", "dropped: a peak needs at least 8 bytes"},
      {"to_host ar_bridge 5 -", "dropped: logged as an unrecognized message type"},
      {"to_host structural_health 2 0102", "dropped: the client expects no message"},
  };
  for (const auto& c : cases) {
    const Decoded run = Decode(std::string("# kova-capture 1 test\n0.1 ") + c.line + "\n", true);
    // These lines are well formed, so the result is `kRefused` and not the `kUsage` of a line that
    // cannot be read.
    EXPECT_EQ(run.status, KovaMsg::kRefused) << c.line << ": " << run.out << run.err;
    EXPECT_NE(run.out.find("\"decoded\""), std::string::npos) << c.line << ": " << run.out;
    EXPECT_NE(run.out.find(c.handling), std::string::npos) << c.line << ": " << run.out;
    EXPECT_NE(run.err.find("1 of 1 entries did not decode (line 2)"), std::string::npos)
        << c.line << ": " << run.err;
  }
}

TEST(TrafficInputTest, DumpsAreDecodedOrRefusedWithTheReason) {
  Decoded run = Decode(
      "00000000: 1000 0000 0000 0a00 1000 0700 0800 0e00  ................\n"
      "00000010: 0a00 0000 0000 0004 0c00 0000 0000 0000  ................\n"
      "00000020: 0400 0400 0400 0000                      ........\n");
  EXPECT_EQ(run.status, KovaMsg::kOk) << run.err;
  EXPECT_NE(run.out.find("NanoappListRequest"), std::string::npos) << run.out;
  // xxd -e of the same: its words are little-endian.
  run = Decode(
      "00000000: 00000010 000a0000 00070010 000e0008  ................\n"
      "00000010: 0000000a 04000000 0000000c 00000000  ................\n"
      "00000020: 00040004 00000004                    ........\n");
  EXPECT_EQ(run.status, KovaMsg::kUsage);
  EXPECT_NE(run.err.find("little-endian words, as xxd -e prints them"), std::string::npos)
      << run.err;
  // od and hexdump without -C.
  run = Decode("0000000 0010 0000 0000 000a\n");
  EXPECT_EQ(run.status, KovaMsg::kUsage);
  EXPECT_NE(run.err.find("looks like the offset that od and hexdump without -C print"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace msg
}  // namespace kova
