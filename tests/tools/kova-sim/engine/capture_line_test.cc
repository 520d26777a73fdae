// The capture format: good lines of every kind read into their fields and
// write back the same; bad lines are refused with their reason; a whole
// capture is read with each bad line named by its file and line, and a
// header of another version refuses it; the writer's file reads back as the
// records that it was given, a file that another run writes is refused, and
// space that runs out mid-run ends the capture at its last whole line.
#include "tools/kova-sim/engine/capture_line.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kova-sim/engine/capture_reader.h"
#include "tools/kova-sim/engine/capture_writer.h"
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"
#include "tools/kova-sim/engine/ip_health_nanoapp.h"

namespace kova {
namespace engine {
namespace {

using Direction = CaptureRecord::Direction;
using Kind = CaptureRecord::Kind;

// Reads one line that must be good. A refusal is recorded as a test failure, but a non-fatal one,
// so the caller has to check the result before using it. A blank or comment line also gives
// nullopt, with no failure recorded, because Parse accepts it and leaves the record empty.
std::optional<CaptureRecord> Parsed(const std::string& text, std::string* error = nullptr) {
  std::optional<CaptureRecord> record;
  std::string reason;
  if (!CaptureLine::Parse(text, &record, &reason)) {
    // The reason is handed out only on refusal; after a good parse the caller's string keeps
    // whatever it held.
    if (error != nullptr) *error = reason;
    ADD_FAILURE() << "refused: " << text << ": " << reason;
    return std::nullopt;
  }
  return record;
}

// One line and the fields it must read into. The rows fill this by position, so a field added or
// moved here shifts the meaning of every row. For display rows the test compares only kind, time
// and textValue; the other columns are there to fill their places.
struct GoodLine {
  const char* text;
  Kind kind;
  Direction direction;
  // Empty when the line starts without a time, which differs from a time of zero.
  std::optional<double> time;
  std::optional<uint64_t> nanoappId;
  std::optional<uint32_t> messageType;
  // kAll when the line names no endpoint, also for packets, which have no such field.
  uint16_t endpoint;
  std::vector<std::string> permissions;
  bool reliable;
  uint32_t sequence;
  // Empty when the line has no client field, and kEveryClient for client=all, so "not said" and
  // "all" stay apart.
  std::optional<int> client;
  std::vector<uint8_t> bytes;
  std::string textValue;  // kDisplay
};

// The ids come from the nanoapp classes, so the rows also check that the names drop_detect and
// ip_health lead to these ids. One row gives kBaro's id in hex and must read the same as the name.
constexpr uint64_t kDrop = DropDetectNanoapp::kId;
constexpr uint64_t kBaro = IpHealthNanoapp::kId;
constexpr uint16_t kAll = CaptureRecord::kBroadcastEndpoint;

// Payload bytes may be split by spaces, colons or commas and may carry 0x: "0x00:A3,e1 11" reads
// as 00 a3 e1 11, and "1400 0000" as four bytes. A lone - is an empty payload. The 4294967295 and
// 65535 values are the largest that a type or sequence number and an endpoint can take.
const GoodLine kGoodLines[] = {
    // What kova-sim writes.
    {"0.006881 to_hub drop_detect 1 endpoint=0x1 permissions=- reliable=0 seq=0 -",
     Kind::kHalMessage,
     Direction::kToHub,
     0.006881,
     kDrop,
     1,
     1,
     {},
     false,
     0,
     std::nullopt,
     {},
     ""},
    {"0.008827 to_host ip_health 3 endpoint=0xffff permissions=- reliable=0 seq=0 0000803f0000c842",
     Kind::kHalMessage,
     Direction::kToHost,
     0.008827,
     kBaro,
     3,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0xc8, 0x42},
     ""},
    // The smallest HAL line; fields take their defaults; hex of every spelling.
    {"to_host drop_detect 6 00a3e111 00000000",
     Kind::kHalMessage,
     Direction::kToHost,
     std::nullopt,
     kDrop,
     6,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {0x00, 0xa3, 0xe1, 0x11, 0, 0, 0, 0},
     ""},
    {"to_host 0x5a656e7472001022 0x3 0x00:A3,e1 11",
     Kind::kHalMessage,
     Direction::kToHost,
     std::nullopt,
     kBaro,
     3,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {0x00, 0xa3, 0xe1, 0x11},
     ""},
    {"12 to_hub 0x1234 4294967295 seq=4294967295 reliable=1 permissions=a,b endpoint=65535 ff",
     Kind::kHalMessage,
     Direction::kToHub,
     12.0,
     0x1234,
     4294967295u,
     0xFFFF,
     {"a", "b"},
     true,
     4294967295u,
     std::nullopt,
     {0xff},
     ""},
    {"to_host ip_health 3 -  # a comment after the payload",
     Kind::kHalMessage,
     Direction::kToHost,
     std::nullopt,
     kBaro,
     3,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {},
     ""},
    // Packets.
    {"0.27 to_hub packet client=3 nanoapp=drop_detect type=1 10000000",
     Kind::kPacket,
     Direction::kToHub,
     0.27,
     kDrop,
     1,
     kAll,
     {},
     false,
     0,
     3,
     {0x10, 0, 0, 0},
     ""},
    {"to_host packet client=all 1400 0000",
     Kind::kPacket,
     Direction::kToHost,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     CaptureRecord::kEveryClient,
     {0x14, 0, 0, 0},
     ""},
    {"to_host packet ab",
     Kind::kPacket,
     Direction::kToHost,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {0xab},
     ""},
    // Display changes: a bare word is the state file's line, a quoted text
    // the whole file.
    {"0.008976 display Off",
     Kind::kDisplay,
     Direction::kToHost,
     0.008976,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {},
     "Off\n"},
    {"display On",
     Kind::kDisplay,
     Direction::kToHost,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {},
     "On\n"},
    {"display LP",
     Kind::kDisplay,
     Direction::kToHost,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {},
     "LP\n"},
    {"display \"On\"",
     Kind::kDisplay,
     Direction::kToHost,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {},
     "On"},
    {"display \"a \\\"b\\\" #\\\\\\n\"",
     Kind::kDisplay,
     Direction::kToHost,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     kAll,
     {},
     false,
     0,
     std::nullopt,
     {},
     "a \"b\" #\\\n"},
};

// The input text is not compared with the written text, since many rows use short or unusual
// spellings that Format replaces with its own. What must hold is that one write reaches a stable
// form: reading it and writing it again changes nothing.
TEST(CaptureLineTest, GoodLinesReadIntoTheirFieldsAndWriteBackTheSame) {
  for (const GoodLine& good : kGoodLines) {
    SCOPED_TRACE(good.text);
    const std::optional<CaptureRecord> record = Parsed(good.text);
    // Stops before the dereferences below. ASSERT leaves the whole test, so the rows after a
    // refused one are not tried.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->kind, good.kind);
    EXPECT_EQ(record->time, good.time);
    // A line parsed alone has no place in a file, so its number stays 0; records from
    // CaptureReader carry the real number.
    EXPECT_EQ(record->line, 0);
    // Display records hold their content in text, not in bytes, and the row's direction and
    // nanoapp columns say nothing about them.
    if (good.kind == Kind::kDisplay) {
      EXPECT_EQ(record->text, good.textValue);
    } else {
      EXPECT_EQ(record->direction, good.direction);
      EXPECT_EQ(record->nanoappId, good.nanoappId);
      EXPECT_EQ(record->messageType, good.messageType);
      EXPECT_EQ(record->hostEndpoint, good.endpoint);
      EXPECT_EQ(record->permissions, good.permissions);
      EXPECT_EQ(record->reliable, good.reliable);
      EXPECT_EQ(record->sequenceNumber, good.sequence);
      EXPECT_EQ(record->client, good.client);
      EXPECT_EQ(record->bytes, good.bytes);
    }
    // Written and read again, the line is the same record, and written
    // again the same text.
    const std::string written = CaptureLine::Format(*record);
    const std::optional<CaptureRecord> again = Parsed(written);
    ASSERT_TRUE(again.has_value()) << written;
    // Comparing the whole text also covers fields that are not compared one by one below, such as
    // time, endpoint and sequence number.
    EXPECT_EQ(CaptureLine::Format(*again), written);
    EXPECT_EQ(again->bytes, record->bytes);
    EXPECT_EQ(again->text, record->text);
    EXPECT_EQ(again->permissions, record->permissions);
    EXPECT_EQ(again->client, record->client);
  }
}

// Pins the exact spelling of written lines, which the round trip above cannot do: a changed
// spelling that Parse also accepts would pass there.
TEST(CaptureLineTest, KovaSimsLinesAreWrittenAsTheFormatShows) {
  CaptureRecord hal;
  // Times are written with six decimals, so 0.0068814 becomes 0.006881 and the last digit is lost.
  hal.time = 0.0068814;
  hal.direction = Direction::kToHub;
  hal.nanoappId = kDrop;
  hal.messageType = 1;
  hal.hostEndpoint = 1;
  // HAL fields are written out even at their default values, and both an empty permission list and
  // an empty payload become -. A known id is written by its name.
  EXPECT_EQ(CaptureLine::Format(hal),
            "0.006881 to_hub drop_detect 1 endpoint=0x1 permissions=- reliable=0 seq=0 -");
  // No time and no direction are set here: the line then starts without a time, and the direction
  // is the record's default, to_host.
  CaptureRecord packet;
  packet.kind = Kind::kPacket;
  packet.client = CaptureRecord::kEveryClient;
  // An id without a known name is written in hex, which Parse accepts in the same place.
  packet.nanoappId = 0x42;
  packet.messageType = 7;
  packet.bytes = {0x14, 0x00, 0xAB};
  EXPECT_EQ(CaptureLine::Format(packet), "to_host packet client=all nanoapp=0x42 type=7 1400ab");
  CaptureRecord display;
  display.kind = Kind::kDisplay;
  display.text = "LP\n";
  EXPECT_EQ(CaptureLine::Format(display), "display LP");
  // The text holds a space and ends in a newline. Quoted, the newline is written as the two
  // characters \n, so the record still takes one line of the file.
  display.text = "two words\n";
  EXPECT_EQ(CaptureLine::Format(display), "display \"two words\\n\"");
  // Only the documented states are written bare: any other text is quoted,
  // so that the line reads back.
  for (const char* text : {"on\n", "Of\n", "ON\n", "Dim\n"}) {
    display.text = text;
    const std::string written = CaptureLine::Format(display);
    // For "on\n" the substr drops the real newline and leaves "on"; the escaped one is added after
    // it, giving display "on\n" in quotes.
    EXPECT_EQ(written, "display \"" + display.text.substr(0, display.text.size() - 1) + "\\n\"");
    const std::optional<CaptureRecord> again = Parsed(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(again->text, display.text);
  }
}

// Success with no record is a result of its own: a caller has to look at both the return value and
// the record. An indented line that resembles a header is a plain comment to Parse, which checks
// no version.
TEST(CaptureLineTest, BlankAndCommentLinesHoldNothing) {
  for (const char* text : {"", "   ", "\t", "# a comment", "  # kova-capture 1 x"}) {
    std::optional<CaptureRecord> record;
    std::string error;
    EXPECT_TRUE(CaptureLine::Parse(text, &record, &error)) << text << ": " << error;
    EXPECT_FALSE(record.has_value()) << text;
  }
}

struct BadLine {
  const char* text;
  // Only a part is matched, so a row can leave out the rest of a long message, such as the full
  // list of known fields.
  const char* reason;  // a part of the refusal
};

// Several rows sit just past a limit: 4294967296 is one above the largest 32-bit number, 65536 one
// above the largest endpoint, and 0x12345678901234567 has 17 hex digits where 64 bits hold 16. The
// row with endpoint=1 after 00 shows that fields must come before the payload, since everything
// after its first word is read as hex. "1.2.3" is no number, so it is taken for the direction.
const BadLine kBadLines[] = {
    {"0.5", "nothing after the time"},
    {"sideways drop_detect 1 -", "'sideways' is not to_host, to_hub or display"},
    {"1.2.3 to_host drop_detect 1 -", "'1.2.3' is not to_host, to_hub or display"},
    {"to_host", "no nanoapp (or 'packet') after to_host"},
    {"to_host drop_detekt 1 -", "unknown nanoapp 'drop_detekt'"},
    {"to_host 0x 1 -", "unknown nanoapp '0x'"},
    {"to_host 0x12345678901234567 1 -", "unknown nanoapp"},
    {"to_host drop_detect", "no message type after the nanoapp"},
    {"to_host drop_detect -1 -", "type '-1' is not a number from 0 to 4294967295"},
    {"to_host drop_detect 4294967296 -", "type '4294967296' is not a number"},
    {"to_host drop_detect 1", "no payload (write - for none)"},
    {"to_host drop_detect 1 endpoint=1", "no payload"},
    {"to_host drop_detect 1 0a0", "payload: '0a0' is not hex"},
    {"to_host drop_detect 1 zz", "payload: 'zz' is not hex"},
    {"to_host drop_detect 1 00 endpoint=1", "payload: 'endpoint=1' is not hex"},
    {"to_host drop_detect 1 endpoint=65536 -", "endpoint '65536' is not a number from 0 to 65535"},
    {"to_host drop_detect 1 seq=x -", "seq 'x' is not a number"},
    {"to_host drop_detect 1 reliable=yes -", "reliable 'yes' is not 0 or 1"},
    {"to_host drop_detect 1 permissions=a,,b -", "has an empty name"},
    {"to_host drop_detect 1 endpnt=1 -", "unknown field endpnt (known: endpoint"},
    {"to_host drop_detect 1 seq=1 seq=2 -", "field seq is given twice"},
    {"to_host drop_detect 1 =1 -", "has no field name before '='"},
    {"to_host drop_detect 1 \"00\"", "only a display text may be quoted"},
    {"to_host packet", "no packet (write - for none)"},
    {"to_host packet -", "a packet holds at least one byte"},
    {"to_host packet client=x 00", "client 'x' is not a number"},
    {"to_host packet nanoapp=nope 00", "unknown nanoapp 'nope'"},
    {"to_host packet channel=1 00", "unknown field channel (known: client, nanoapp, type)"},
    {"display", "usage: [TIME] display STATE"},
    {"display On Off", "usage: [TIME] display STATE"},
    {"display \"On", "a quoted text has no closing \""},
    {"display \"\\t\"", "unknown escape \\t"},
    // Bare, only the documented states: any other word is a typo, not a text.
    {"display on", "display state 'on' is not On, Off or LP (any other text is quoted: \"on\\n\")"},
    {"display Of", "display state 'Of' is not On, Off or LP"},
    {"display ON", "display state 'ON' is not On, Off or LP"},
    {"display lp", "display state 'lp' is not On, Off or LP"},
    {"display Off\\n", "display state 'Off\\n' is not On, Off or LP"},
};

TEST(CaptureLineTest, BadLinesAreRefusedWithTheirReason) {
  for (const BadLine& bad : kBadLines) {
    std::optional<CaptureRecord> record;
    std::string error;
    EXPECT_FALSE(CaptureLine::Parse(bad.text, &record, &error)) << bad.text;
    // The failure text shows both the message found and the part it lacks, so a reworded message
    // can be matched to its row.
    EXPECT_NE(error.find(bad.reason), std::string::npos)
        << bad.text << ": '" << error << "' lacks '" << bad.reason << "'";
    // A refusal must not leave a half-filled record behind, because callers tell "nothing read" by
    // the empty optional.
    EXPECT_FALSE(record.has_value()) << bad.text;
  }
}

TEST(CaptureLineTest, HeadersAndRecordsAreToldFromOtherText) {
  std::string version;
  EXPECT_EQ(CaptureLine::Header("kova-sim"), "# kova-capture 1 kova-sim");
  // IsHeader accepts any version and hands it out; deciding whether that version can be read is
  // left to the reader, which is why version 7 passes here.
  EXPECT_TRUE(CaptureLine::IsHeader("# kova-capture 1 kova-sim", &version));
  EXPECT_EQ(version, "1");
  EXPECT_TRUE(CaptureLine::IsHeader("# kova-capture 7", &version));
  EXPECT_EQ(version, "7");
  // A header needs a version after the prefix, and the prefix must match exactly, including the
  // space after #.
  EXPECT_FALSE(CaptureLine::IsHeader("# kova-capture ", &version));
  EXPECT_FALSE(CaptureLine::IsHeader("#kova-capture 1", &version));
  // This is a cheap look at how the line begins, not a parse: "to_host whatever" passes although
  // Parse would refuse it.
  EXPECT_TRUE(CaptureLine::LooksLikeRecord("0.1 to_host whatever"));
  EXPECT_TRUE(CaptureLine::LooksLikeRecord("display On"));
  // Hex dumps are the texts to keep apart from captures: a first word made of digits is not enough
  // to count as a time and a record.
  EXPECT_FALSE(CaptureLine::LooksLikeRecord("1000000000000a00"));
  EXPECT_FALSE(CaptureLine::LooksLikeRecord("00000000: 1000 0000  ...."));
  EXPECT_FALSE(CaptureLine::LooksLikeRecord("# to_host"));
}

TEST(CaptureReaderTest, EveryBadLineIsNamedAndTheGoodOnesKept) {
  // The first two lines end in CR LF and the rest in LF, so both endings must read. The bad lines
  // are the fourth and the sixth; the blank third line is still counted.
  const std::string text =
      "# kova-capture 1 by hand\r\n"
      "to_host drop_detect 6 00\r\n"
      "\n"
      "to_host drop_detekt 6 00\n"
      "display On\n"
      "to_hub ip_health 1 endpoint=x -\n";
  Capture capture;
  std::vector<std::string> errors;
  // The result is false as soon as one line is bad, yet the good records are kept, so a caller
  // must not take false to mean an empty capture.
  EXPECT_FALSE(CaptureReader::Read(text, "field.kcap", &capture, &errors));
  ASSERT_EQ(errors.size(), 2u);
  // rfind with position 0 equals 0 only if the message starts with this text, so it pins the
  // "name:line: " prefix and lets the end vary.
  EXPECT_EQ(errors[0].rfind("field.kcap:4: unknown nanoapp 'drop_detekt'", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("field.kcap:6: endpoint 'x'", 0), 0u) << errors[1];
  ASSERT_EQ(capture.records.size(), 2u);
  EXPECT_EQ(capture.name, "field.kcap");
  EXPECT_EQ(capture.records[0].line, 2);
  EXPECT_EQ(capture.records[0].bytes, std::vector<uint8_t>{0x00});
  EXPECT_EQ(capture.records[1].line, 5);
  EXPECT_EQ(capture.records[1].text, "On\n");
}

TEST(CaptureReaderTest, AnotherVersionRefusesTheWholeCapture) {
  Capture capture;
  std::vector<std::string> errors;
  EXPECT_FALSE(
      CaptureReader::Read("# kova-capture 2\nto_host drop_detect 6 00\n", "v2", &capture, &errors));
  // One error for the whole capture: after a foreign version no further line is read, not even the
  // second, which would be good in version 1.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "v2:1: the capture is of format version 2; this reads version 1");
  EXPECT_TRUE(capture.records.empty());
  // Without a header, version 1.
  errors.clear();
  // The text has no newline at its end; the last line must be read all the same.
  EXPECT_TRUE(CaptureReader::Read("to_host drop_detect 6 00", "bare", &capture, &errors));
  EXPECT_EQ(capture.records.size(), 1u);
}

TEST(CaptureReaderTest, OnlyARegularFileIsRead) {
  Capture capture;
  std::vector<std::string> errors;
  // The missing path fails differently from the device and the directory below, which exist but
  // are refused for their kind.
  EXPECT_FALSE(CaptureReader::ReadFile("/nonexistent/x.kcap", &capture, &errors));
  EXPECT_FALSE(CaptureReader::ReadFile("/dev/null", &capture, &errors));
  EXPECT_FALSE(CaptureReader::ReadFile("/tmp", &capture, &errors));
  // The three calls share one vector, so this count also shows that ReadFile adds its errors after
  // those already there.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("cannot read the capture"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("not a regular file"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("not a regular file"), std::string::npos) << errors[2];
}

// Gives each test a file name of its own, so that cases run side by side do not meet in one file,
// and removes the file afterwards.
class CaptureWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array. It
    // also creates the file, empty; the descriptor is closed because the writer opens the file by
    // path.
    char name[] = "/tmp/capture_writer_test_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  // Runs after a failed test too, so no temporary file stays behind.
  void TearDown() override { unlink(path_.c_str()); }

  std::string path_;
};

TEST_F(CaptureWriterTest, WhatItWritesReadsBackAsTheRecords) {
  std::string error;
  // The start time is passed in by the caller, and the stamps in the file count from it.
  std::unique_ptr<CaptureWriter> writer =
      CaptureWriter::Open(path_, "test", std::chrono::steady_clock::now(), &error);
  ASSERT_NE(writer, nullptr) << error;
  ::aidl::android::hardware::contexthub::ContextHubMessage message;
  // The HAL carries the id as a signed 64-bit number, while the records hold it unsigned; the cast
  // and the comparison with kBaro below cover both ways.
  message.nanoappId = static_cast<int64_t>(kBaro);
  message.hostEndPoint = 2;
  message.messageType = 1;
  message.permissions = {"android.permission.X"};
  message.isReliable = true;
  message.messageSequenceNumber = 9;
  message.messageBody = {0x01, 0x02};
  EXPECT_EQ(writer->HalMessage(Direction::kToHub, message), 2);
  EXPECT_EQ(writer->Packet(Direction::kToHost, CaptureRecord::kEveryClient, kDrop, 6, {0x10, 0x00}),
            3);
  // The newline and the carriage return in the text become spaces. Left in, they would split the
  // comment, and its second half would be read as a record.
  EXPECT_EQ(writer->Comment("line 3\nwas\rlate"), 4);
  EXPECT_EQ(writer->Display("Off\n"), 5);
  EXPECT_EQ(writer->Error(), "");
  // The writer is let go first, so that the checks see the finished file.
  writer.reset();

  std::ifstream in(path_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("# kova-capture 1 test\n", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("\n# line 3 was late\n"), std::string::npos) << text.str();
  Capture capture;
  std::vector<std::string> errors;
  // The streamed errors[0] is evaluated only when the read has failed; on success the vector is
  // empty and is not touched.
  ASSERT_TRUE(CaptureReader::ReadFile(path_, &capture, &errors)) << errors[0];
  // Five lines were written, but the header and the comment hold no record.
  ASSERT_EQ(capture.records.size(), 3u);
  const CaptureRecord& hal = capture.records[0];
  EXPECT_EQ(hal.kind, Kind::kHalMessage);
  EXPECT_EQ(hal.direction, Direction::kToHub);
  EXPECT_EQ(hal.nanoappId, kBaro);
  EXPECT_EQ(hal.messageType, 1u);
  EXPECT_EQ(hal.hostEndpoint, 2);
  EXPECT_EQ(hal.permissions, std::vector<std::string>{"android.permission.X"});
  EXPECT_TRUE(hal.reliable);
  EXPECT_EQ(hal.sequenceNumber, 9u);
  EXPECT_EQ(hal.bytes, (std::vector<uint8_t>{0x01, 0x02}));
  const CaptureRecord& packet = capture.records[1];
  EXPECT_EQ(packet.kind, Kind::kPacket);
  EXPECT_EQ(packet.client, CaptureRecord::kEveryClient);
  EXPECT_EQ(packet.nanoappId, kDrop);
  EXPECT_EQ(packet.bytes, (std::vector<uint8_t>{0x10, 0x00}));
  EXPECT_EQ(capture.records[2].text, "Off\n");
  // Times are stamped and never decrease.
  for (size_t i = 0; i < capture.records.size(); ++i) {
    ASSERT_TRUE(capture.records[i].time.has_value());
    if (i > 0) {
      // Equal times are allowed: two quick writes can fall on the same microsecond, the smallest
      // step that a line shows.
      EXPECT_GE(*capture.records[i].time, *capture.records[i - 1].time);
    }
  }
}

TEST_F(CaptureWriterTest, AFileThatCannotBeWrittenIsReported) {
  std::string error;
  EXPECT_EQ(CaptureWriter::Open("/nonexistent/dir/x.kcap", "test", std::chrono::steady_clock::now(),
                                &error),
            nullptr);
  EXPECT_NE(error.find("cannot write the capture /nonexistent/dir/x.kcap"), std::string::npos)
      << error;
  // A full device: the header's write fails, and so does the open.
  error.clear();
  EXPECT_EQ(CaptureWriter::Open("/dev/full", "test", std::chrono::steady_clock::now(), &error),
            nullptr);
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}

// The whole file as text.
std::string FileText(const std::string& path) {
  // A file that cannot be opened reads as empty text, so a test that needs content has to check
  // for it.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A capture that another run is writing is refused and left as it is, so
// that two runs never interleave one file; once that run is done, the file
// is emptied and written again.
TEST_F(CaptureWriterTest, AFileThatAnotherRunWritesIsRefusedAndLeftAsItIs) {
  const auto now = std::chrono::steady_clock::now();
  std::string error;
  std::unique_ptr<CaptureWriter> first = CaptureWriter::Open(path_, "first", now, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(first->Display("On\n"), 2);
  // The refusal has to come before the file is emptied. The checks after first is let go prove it:
  // the header still says "first" and both of its records are there.
  EXPECT_EQ(CaptureWriter::Open(path_, "second", now, &error), nullptr);
  EXPECT_EQ(error, "cannot write the capture " + path_ + ": another run is writing it");
  EXPECT_EQ(first->Display("Off\n"), 3);
  EXPECT_EQ(first->Error(), "");
  // Letting go of the writer is what frees the file for the next Open.
  first.reset();
  Capture capture;
  std::vector<std::string> errors;
  ASSERT_TRUE(CaptureReader::ReadFile(path_, &capture, &errors)) << errors[0];
  EXPECT_EQ(FileText(path_).rfind("# kova-capture 1 first\n", 0), 0u) << FileText(path_);
  ASSERT_EQ(capture.records.size(), 2u);
  EXPECT_EQ(capture.records[1].text, "Off\n");

  std::unique_ptr<CaptureWriter> again = CaptureWriter::Open(path_, "again", now, &error);
  ASSERT_NE(again, nullptr) << error;
  // Read while the writer is still open: the old lines are gone and the header is in the file as
  // soon as Open returns.
  EXPECT_EQ(FileText(path_), "# kova-capture 1 again\n");
  // A device holds no file to interleave: two runs may both write to
  // /dev/null.
  std::unique_ptr<CaptureWriter> null_a = CaptureWriter::Open("/dev/null", "a", now, &error);
  ASSERT_NE(null_a, nullptr) << error;
  std::unique_ptr<CaptureWriter> null_b = CaptureWriter::Open("/dev/null", "b", now, &error);
  EXPECT_NE(null_b, nullptr) << error;
}

// Files of this process are limited to `bytes` for the scope, as a disk that
// fills: a write past it fails with EFBIG (SIGXFSZ ignored meanwhile).
class ScopedFileLimit {
 public:
  // The signal is ignored before the limit is lowered, because SIGXFSZ ends the process by
  // default. Only the soft limit changes; the hard one stays, so that the destructor may raise the
  // soft limit again without special rights.
  explicit ScopedFileLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileLimit() {
    // Undone in reverse order: the old limit is back before the signal gets its old handling, so
    // no write meets the low limit with the default action in place.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, perhaps in the middle of another
  // scope.
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;
  // False when the limit could not be set; a test must check it, or its writes would simply
  // succeed.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

// Space that runs out mid-run: the write that fails is reported, with why,
// and ends the capture; what it holds is every line before it, whole, so it
// reads (a capture that kova-msg decodes, a replay plays, up to that line).
TEST_F(CaptureWriterTest, SpaceThatRunsOutMidRunEndsTheCaptureAtItsLastWholeLine) {
  std::string error;
  std::unique_ptr<CaptureWriter> writer =
      CaptureWriter::Open(path_, "test", std::chrono::steady_clock::now(), &error);
  ASSERT_NE(writer, nullptr) << error;
  // The length is taken from the file itself, so the limit below stays right if the header's text
  // changes.
  const std::string header = FileText(path_);
  int last = 0;
  {
    // Room for the header and a few lines, the last of them cut.
    ScopedFileLimit limit(header.size() + 100);
    ASSERT_TRUE(limit.ok());
    // A packet line here, with a time below ten seconds, takes 77 bytes with its newline, so 100
    // bytes hold one whole line and 23 bytes of the next. Ten tries are more than enough to reach
    // the limit.
    for (int i = 0; i < 10; ++i) {
      const int line =
          writer->Packet(Direction::kToHost, 0, kDrop, 6, std::vector<uint8_t>(8, 0xab));
      // 0 stands for a line that was not written; last keeps the number of the one before it.
      if (line == 0) break;
      last = line;
    }
  }
  // Above 1 means that at least one packet followed the header. Ten good writes would have left
  // last at 11, so a value below 10 shows that the limit was met.
  EXPECT_GT(last, 1);
  EXPECT_LT(last, 10);
  EXPECT_NE(writer->Error().find("cannot write the capture " + path_ + ": File too large"),
            std::string::npos)
      << writer->Error();
  // Ended: nothing more is written, though there is room again.
  EXPECT_EQ(writer->Display("On\n"), 0);
  // The failed line is not counted, so the count agrees with the whole lines in the file.
  EXPECT_EQ(writer->Lines(), last);
  writer.reset();
  const std::string text = FileText(path_);
  ASSERT_FALSE(text.empty());
  // The cut line had already put some bytes into the file; a newline at the end shows that they
  // were taken out again.
  EXPECT_EQ(text.back(), '\n') << text;
  Capture capture;
  std::vector<std::string> errors;
  ASSERT_TRUE(CaptureReader::ReadFile(path_, &capture, &errors)) << errors[0];
  // One less than the lines, since the first is the header: with last at 2 the capture holds one
  // record.
  EXPECT_EQ(capture.records.size(), static_cast<size_t>(last - 1));
}

}  // namespace
}  // namespace engine
}  // namespace kova
