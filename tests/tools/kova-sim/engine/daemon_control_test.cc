// The control channel's line format: every message survives a round trip
// over a real socket pair, and lines that are not of the format are refused.
#include "tools/kova-sim/engine/daemon_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kova {
namespace engine {
namespace {

// Each message goes the whole way: encoded, written into fds[0], read from fds[1], decoded, then
// compared field by field with what went in. Fixed encodings and the end of the stream are checked
// after the loop.
TEST(DaemonControlTest, MessagesRoundTripOverASocketPair) {
  int fds[2];
  // A sequenced-packet socket keeps each send as its own record, and a closed peer reads as end of
  // file, which the last check needs.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  ControlMessage send;
  send.kind = ControlMessage::Kind::kSend;
  send.nanoappId = 0x5A656E7472001010;
  // The type and the endpoint sit at the top of 32 and 16 bits; the refused lines of the next test
  // go one higher. The payload has a zero byte and a 0xFF byte, so neither may end or alter it.
  send.messageType = 4294967295u;
  send.hostEndpoint = 0xFFFF;
  send.payload = {0x00, 0xAB, 0xFF};
  ControlMessage message = send;
  message.kind = ControlMessage::Kind::kMessage;
  // An empty payload must come back empty as well.
  message.payload.clear();
  ControlMessage connected;
  connected.kind = ControlMessage::Kind::kConnected;
  connected.count = 12;
  ControlMessage error;
  error.kind = ControlMessage::Kind::kError;
  // The text holds spaces and quotes, though spaces separate the fields of the other lines.
  error.text = "cannot listen on \"chre\"";
  // Nothing is set here, so the default kind must itself encode and decode.
  ControlMessage ready;
  ControlMessage corrupted;
  corrupted.kind = ControlMessage::Kind::kCorrupted;
  ControlMessage raw;
  raw.kind = ControlMessage::Kind::kRaw;
  raw.payload = {0xDE, 0xAD, 0x00};
  ControlMessage sent;
  sent.kind = ControlMessage::Kind::kSent;
  sent.count = 4;
  // Starts with send's nanoapp ID, type and payload. Count 3 and endpoint 7 differ, so swapping
  // them would show.
  ControlMessage carried = send;
  carried.kind = ControlMessage::Kind::kCarried;
  carried.count = 3;
  carried.hostEndpoint = 7;

  for (const ControlMessage& original :
       {send, message, connected, error, ready, corrupted, raw, sent, carried}) {
    ASSERT_TRUE(DaemonControl::SendLine(fds[0], DaemonControl::Encode(original)));
    std::string line;
    ASSERT_TRUE(DaemonControl::ReceiveLine(fds[1], &line));
    ControlMessage decoded;
    std::string reason;
    ASSERT_TRUE(DaemonControl::Decode(line, &decoded, &reason)) << line << ": " << reason;
    EXPECT_EQ(decoded.kind, original.kind) << line;
    // Only these three kinds put an address on the line. For the others the decoded ID, type and
    // endpoint must be 0.
    const bool addressed = original.kind == ControlMessage::Kind::kSend ||
                           original.kind == ControlMessage::Kind::kMessage ||
                           original.kind == ControlMessage::Kind::kCarried;
    EXPECT_EQ(decoded.nanoappId, addressed ? original.nanoappId : 0u);
    EXPECT_EQ(decoded.messageType, addressed ? original.messageType : 0u) << line;
    EXPECT_EQ(decoded.hostEndpoint, addressed ? original.hostEndpoint : 0u) << line;
    // Compared for every kind, so a field that the kind does not use must keep its default: "sent
    // 4" decodes to count 4, no payload and no text.
    EXPECT_EQ(decoded.payload, original.payload) << line;
    EXPECT_EQ(decoded.count, original.count) << line;
    EXPECT_EQ(decoded.text, original.text) << line;
  }
  // A round trip would still pass if Encode and Decode changed together, so these strings fix the
  // format: ID in lower-case hex with 0x, type and endpoint in decimal, payload as hex pairs,
  // {0x00, 0xAB, 0xFF} giving 00abff.
  EXPECT_EQ(DaemonControl::Encode(send), "send 0x5a656e7472001010 4294967295 65535 00abff");
  EXPECT_EQ(DaemonControl::Encode(raw), "raw dead00");
  EXPECT_EQ(DaemonControl::Encode(sent), "sent 4");
  EXPECT_EQ(DaemonControl::Encode(carried), "carried 3 0x5a656e7472001010 4294967295 7 00abff");
  // All sent lines have been read by now, so the next receive finds the end of the stream and not
  // a leftover line.
  close(fds[0]);
  std::string line;
  EXPECT_FALSE(DaemonControl::ReceiveLine(fds[1], &line));  // end of file
  close(fds[1]);
}

TEST(DaemonControlTest, MalformedLinesAreRefused) {
  // Numbers just past their range are here: 4294967296 for a 32-bit type, 65536 for a 16-bit
  // endpoint and 2 to the 64th for the ID. Others lack the 0x, have an odd count of hex digits, or
  // have a field too few or too many.
  const char* lines[] = {
      "",
      "hello",
      "ready now",
      "connected",
      "connected -1",
      "connected 1 2",
      "send 0x10 1 2",
      "send 10 1 2 -",
      "send 0x 1 2 -",
      "send 0xZZ 1 2 -",
      "send 0x10 -1 2 -",
      "send 0x10 4294967296 2 -",
      "send 0x10 1 65536 -",
      "send 0x10 1 2 abc",
      "send 0x10 1 2 0g",
      "send 0x10 1 2 ",
      "send 0x10000000000000000 1 2 -",
      "message 0x10 1 2 - extra",
      "corrupted now",
      "raw",
      "raw -",  // a raw packet has at least one byte
      "raw 0g",
      "raw 00 11",
      "sent",
      "sent -1",
      "sent 1 2",
      "carried",
      "carried 1",
      "carried 1 0x10 1 2",
      "carried -1 0x10 1 2 -",
      "carried 1 0x10 1 2 0g",
      "carried 1 10 1 2 -",
      "carried 1 0x10 1 65536 -",
      "carried 1 0x10 1 2 - extra",
  };
  for (const char* line : lines) {
    ControlMessage message;
    std::string reason;
    EXPECT_FALSE(DaemonControl::Decode(line, &message, &reason)) << line;
    // A refusal must also say why.
    EXPECT_FALSE(reason.empty()) << line;
  }
}

// This runs the other way from the first test: text is decoded, then encoded again, and must come
// out unchanged.
TEST(DaemonControlTest, CaptureAndReplayLinesRoundTripAndBadOnesAreRefused) {
  struct Good {
    const char* line;
    ControlMessage::Kind kind;
    bool holdsMessage;
    bool nanoappList;
    // The word "all" decodes to kEveryConnection; lines that name no connection leave 0.
    int connection;
  };
  // Dashes fill the places of absent fields, so the field count stays fixed. holdsMessage is true
  // where an ID and type are given, nanoappList for "list" alone, and "other" sets neither.
  const Good goods[] = {
      {"packet to_hub 3 - - 1000", ControlMessage::Kind::kPacket, false, false, 3},
      {"packet to_host all 0x10 6 1000", ControlMessage::Kind::kPacket, true, false,
       ControlMessage::kEveryConnection},
      {"replay 10000000", ControlMessage::Kind::kReplay, false, false, 0},
      {"replayed 2 message 0x10 6 65535 00ab", ControlMessage::Kind::kReplayed, true, false, 0},
      {"replayed 0 list - - - -", ControlMessage::Kind::kReplayed, false, true, 0},
      {"replayed 1 other - - - -", ControlMessage::Kind::kReplayed, false, false, 0},
  };
  for (const Good& good : goods) {
    ControlMessage message;
    std::string reason;
    ASSERT_TRUE(DaemonControl::Decode(good.line, &message, &reason)) << good.line << ": " << reason;
    EXPECT_EQ(message.kind, good.kind) << good.line;
    EXPECT_EQ(message.holdsMessage, good.holdsMessage) << good.line;
    EXPECT_EQ(message.nanoappList, good.nanoappList) << good.line;
    EXPECT_EQ(message.connection, good.connection) << good.line;
    EXPECT_EQ(DaemonControl::Encode(message), good.line);
  }
  // An address must be whole or absent: "0x10 -" gives an ID without a type, and "0x10 6 -" lacks
  // the endpoint. A "message" needs an address, a "list" may not have one, and packet and replay
  // need bytes.
  for (const char* line :
       {"packet to_hub 3 - - -", "packet sideways 3 - - 10", "packet to_hub x - - 10",
        "packet to_hub 3 0x10 - 10", "packet to_hub 3 10 6 10", "replay -", "replay 0g",
        "replayed 1 message - - - -", "replayed 1 list 0x10 6 1 -", "replayed 1 thing - - - -",
        "replayed 1 message 0x10 6 - -"}) {
    ControlMessage message;
    std::string reason;
    EXPECT_FALSE(DaemonControl::Decode(line, &message, &reason)) << line;
  }
}

}  // namespace
}  // namespace engine
}  // namespace kova
