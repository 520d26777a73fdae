// The decoder unpacks NanoappMessage and DebugDumpData into an object that
// each thread reuses. These tests hold it to what a fresh object per message
// gave: every message arrives exactly as sent (nothing left over from a
// larger or fuller earlier one), a handler that decodes again from inside its
// call sees both messages intact, and threads do not share the object.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "fuzz/message_bytes.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::HostProtocolHost;
using android::chre::IChreMessageHandlers;
using kova::fuzz::Bytes;
using kova::fuzz::Finished;

// The fields that the encoder sets, as a handler would copy them.
struct Sent {
  uint64_t nanoappId = 0;
  uint32_t messageType = 0;
  uint16_t hostEndpoint = 0;
  Bytes payload;
  uint32_t permissions = 0;
  uint32_t messagePermissions = 0;
  bool wokeHost = false;
  bool isReliable = false;
  uint32_t sequenceNumber = 0;

  static Sent From(const fbs::NanoappMessageT& m) {
    return Sent{m.nanoapp_id, m.message_type, m.host_endpoint,
                m.message,    m.permissions,  m.message_permissions,
                m.woke_host,  m.is_reliable,  m.message_sequence_number};
  }
  bool operator==(const Sent& other) const {
    return nanoappId == other.nanoappId && messageType == other.messageType &&
           hostEndpoint == other.hostEndpoint && payload == other.payload &&
           permissions == other.permissions && messagePermissions == other.messagePermissions &&
           wokeHost == other.wokeHost && isReliable == other.isReliable &&
           sequenceNumber == other.sequenceNumber;
  }
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << "{id " << s.nanoappId << ", type " << s.messageType << ", " << s.payload.size()
             << " bytes, first " << (s.payload.empty() ? -1 : s.payload.front()) << ", seq "
             << s.sequenceNumber << "}";
}

// Message `index` of a test: every field differs from its neighbours', and so
// do the payload bytes at each position. Odd messages keep the scalars at
// their defaults, so that a value left over from the one before shows.
Sent Message(uint32_t index, size_t payloadSize) {
  Sent sent;
  if (index % 2 == 0) {
    sent.nanoappId = 0x5A656E7472000000 + index;
    sent.messageType = 100 + index;
    sent.hostEndpoint = static_cast<uint16_t>(0x9000 + index);
    sent.permissions = 0x10 + index;
    sent.messagePermissions = 0x20 + index;
    sent.wokeHost = true;
    sent.isReliable = true;
    sent.sequenceNumber = 1000 + index;
  }
  for (size_t i = 0; i < payloadSize; ++i) {
    sent.payload.push_back(static_cast<uint8_t>(index * 37 + i * 11 + 1));
  }
  return sent;
}

Bytes Encode(const Sent& s) {
  flatbuffers::FlatBufferBuilder builder(1024);
  HostProtocolHost::encodeNanoappMessage(
      builder, s.nanoappId, s.messageType, s.hostEndpoint, s.payload.data(), s.payload.size(),
      s.permissions, s.messagePermissions, s.wokeHost, s.isReliable, s.sequenceNumber);
  return Finished(builder);
}

class CopyingHandlers : public IChreMessageHandlers {
 public:
  void handleNanoappMessage(const fbs::NanoappMessageT& message) override {
    received.push_back(Sent::From(message));
  }
  void handleDebugDumpData(const fbs::DebugDumpDataT& data) override {
    debugStrings.push_back(data.debug_str);
  }

  std::vector<Sent> received;
  std::vector<std::vector<int8_t>> debugStrings;
};

TEST(HostProtocolHostReuseTest, ConsecutiveNanoappMessagesArriveExactlyAsSent) {
  // Shrinking, growing, empty, and one larger than the storage a thread keeps.
  const size_t sizes[] = {60, 200, 7, 0, 60, 1, 40000, 3, 60, 0, 255};
  CopyingHandlers handlers;
  std::vector<Sent> sent;
  for (uint32_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    sent.push_back(Message(i, sizes[i]));
    const Bytes bytes = Encode(sent.back());
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  }
  EXPECT_EQ(handlers.received, sent);
}

TEST(HostProtocolHostReuseTest, DebugDumpDataWithoutItsTextArrivesEmpty) {
  // The text is optional: a message without it must not show the previous one.
  struct Case {
    bool present;
    std::string text;
  };
  const Case cases[] = {{true, "a long first line of a debug dump"},
                        {true, "short"},
                        {false, ""},
                        {true, ""},
                        {true, "again"},
                        {false, ""}};
  CopyingHandlers handlers;
  std::vector<std::vector<int8_t>> expected;
  for (const Case& c : cases) {
    flatbuffers::FlatBufferBuilder builder(1024);
    flatbuffers::Offset<flatbuffers::Vector<int8_t>> text;
    if (c.present) {
      text = builder.CreateVector(reinterpret_cast<const int8_t*>(c.text.data()), c.text.size());
    }
    HostProtocolHost::finalize(builder, fbs::ChreMessage::DebugDumpData,
                               fbs::CreateDebugDumpData(builder, text).Union(), 0);
    const Bytes bytes = Finished(builder);
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
    expected.emplace_back(c.text.begin(), c.text.end());
  }
  EXPECT_EQ(handlers.debugStrings, expected);
}

// Decodes the next buffer of `buffers` from inside each handler call, so
// that one decode nests inside another; records what each call saw on entry
// and again once the nested decode has returned.
class NestingHandlers : public IChreMessageHandlers {
 public:
  explicit NestingHandlers(std::vector<Bytes> buffers) : buffers_(std::move(buffers)) {}

  void handleNanoappMessage(const fbs::NanoappMessageT& message) override {
    onEntry.push_back(Sent::From(message));
    if (next_ < buffers_.size()) {
      const Bytes& inner = buffers_[next_++];
      nestedResults.push_back(
          HostProtocolHost::decodeMessageFromChre(inner.data(), inner.size(), *this));
    }
    afterNested.push_back(Sent::From(message));
  }
  void handleDebugDumpData(const fbs::DebugDumpDataT& data) override {
    debugOnEntry.push_back(data.debug_str);
    if (next_ < buffers_.size()) {
      const Bytes& inner = buffers_[next_++];
      nestedResults.push_back(
          HostProtocolHost::decodeMessageFromChre(inner.data(), inner.size(), *this));
    }
    debugAfterNested.push_back(data.debug_str);
  }

  std::vector<Sent> onEntry;
  std::vector<Sent> afterNested;
  std::vector<std::vector<int8_t>> debugOnEntry;
  std::vector<std::vector<int8_t>> debugAfterNested;
  std::vector<bool> nestedResults;

 private:
  std::vector<Bytes> buffers_;
  size_t next_ = 0;
};

TEST(HostProtocolHostReuseTest, HandlerThatDecodesAgainSeesBothMessages) {
  // Outer 60 bytes, inner 100 (larger, so that sharing one object would also
  // have moved the outer payload's storage), innermost 5.
  const Sent outer = Message(0, 60);
  const Sent inner = Message(1, 100);
  const Sent innermost = Message(2, 5);
  NestingHandlers handlers({Encode(inner), Encode(innermost)});
  const Bytes bytes = Encode(outer);
  ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  EXPECT_EQ(handlers.nestedResults, (std::vector<bool>{true, true}));
  EXPECT_EQ(handlers.onEntry, (std::vector<Sent>{outer, inner, innermost}));
  // Calls return innermost first; each still sees its own message.
  EXPECT_EQ(handlers.afterNested, (std::vector<Sent>{innermost, inner, outer}));

  // The thread's object is free again: later messages arrive as sent.
  CopyingHandlers later;
  for (uint32_t i = 3; i < 6; ++i) {
    const Bytes next = Encode(Message(i, 10 * i));
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(next.data(), next.size(), later));
  }
  EXPECT_EQ(later.received, (std::vector<Sent>{Message(3, 30), Message(4, 40), Message(5, 50)}));
}

TEST(HostProtocolHostReuseTest, DebugDumpHandlerThatDecodesAgainSeesBothMessages) {
  const auto debugDump = [](const std::string& text) {
    flatbuffers::FlatBufferBuilder builder(1024);
    const auto vector =
        builder.CreateVector(reinterpret_cast<const int8_t*>(text.data()), text.size());
    HostProtocolHost::finalize(builder, fbs::ChreMessage::DebugDumpData,
                               fbs::CreateDebugDumpData(builder, vector).Union(), 0);
    return Finished(builder);
  };
  const auto text = [](const std::string& s) { return std::vector<int8_t>(s.begin(), s.end()); };
  // A debug dump whose handler decodes a nanoapp message, whose handler
  // decodes another debug dump.
  const Sent middle = Message(0, 60);
  NestingHandlers handlers({Encode(middle), debugDump("inner line, longer than the outer")});
  const Bytes bytes = debugDump("outer");
  ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers));
  EXPECT_EQ(handlers.nestedResults, (std::vector<bool>{true, true}));
  EXPECT_EQ(handlers.onEntry, std::vector<Sent>{middle});
  EXPECT_EQ(handlers.afterNested, std::vector<Sent>{middle});
  EXPECT_EQ(handlers.debugOnEntry, (std::vector<std::vector<int8_t>>{
                                       text("outer"), text("inner line, longer than the outer")}));
  EXPECT_EQ(
      handlers.debugAfterNested,
      (std::vector<std::vector<int8_t>>{text("inner line, longer than the outer"), text("outer")}));
}

TEST(HostProtocolHostReuseTest, ThreadsDecodingAtOnceEachGetTheirOwnMessages) {
  constexpr int kThreads = 4;
  constexpr uint32_t kMessages = 300;
  // Each thread decodes its own buffers, of sizes that differ between threads.
  std::vector<std::vector<Bytes>> buffers(kThreads);
  std::vector<std::vector<Sent>> sent(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (uint32_t i = 0; i < kMessages; ++i) {
      const uint32_t index = static_cast<uint32_t>(t) * kMessages + i;
      sent[t].push_back(Message(index, (index * 7 + static_cast<uint32_t>(t) * 50) % 300));
      buffers[t].push_back(Encode(sent[t].back()));
    }
  }
  std::vector<CopyingHandlers> handlers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const Bytes& bytes : buffers[t]) {
        HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), handlers[t]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(handlers[t].received, sent[t]);
  }
}

}  // namespace
