// FakeChreDaemon seen from plain sockets: the protocol it speaks, its records
// and hook, and its fault switches.
#include "sim/fake_chre_daemon.h"

#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "sim/private_namespace.h"
#include "tests/support/reserved_sockets.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

using sim::FakeChreDaemon;
using Packet = FakeChreDaemon::Packet;

// Milliseconds, as poll() takes them. A packet that arrives ends the wait at once; only a missing
// one costs the full time.
constexpr int kWaitMs = 10000;

// One client end of the daemon's socket.
class RawClient {
 public:
  // SOCK_SEQPACKET keeps the bounds of each packet, so one send is one receive. errno is saved
  // right after the connect, before another call can change it; this relies on fd_ being declared
  // before error_, as members are initialized in that order.
  explicit RawClient(const std::string& name)
      : fd_(socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_SEQPACKET)),
        error_(fd_ < 0 ? errno : 0) {}
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int error() const { return error_; }

  bool Send(const Packet& packet, int flags = 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
    // kill the test program. With MSG_DONTWAIT in `flags`, a full socket makes this return false
    // with errno EAGAIN.
    return send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL | flags) ==
           static_cast<ssize_t>(packet.size());
  }
  // The next packet; an empty packet at end of file; nullopt on time-out.
  std::optional<Packet> Receive() {
    pollfd ready{fd_, POLLIN, 0};
    // A time-out gives 0 and a failure gives -1; both end here. A closed peer counts as readable,
    // so end of file goes on to the recv().
    if (poll(&ready, 1, kWaitMs) != 1) return std::nullopt;
    // Large enough for the packets used here. It has to be, because recv() drops what does not fit
    // of a SOCK_SEQPACKET packet.
    Packet packet(65536);
    const ssize_t size = recv(fd_, packet.data(), packet.size(), 0);
    if (size < 0) return std::nullopt;
    // At end of file size is 0, which gives the empty packet the tests compare with Packet{}.
    packet.resize(static_cast<size_t>(size));
    return packet;
  }

 private:
  const int fd_;
  const int error_;
};

Packet Finished(const flatbuffers::FlatBufferBuilder& builder) {
  // Copies the bytes out, since they belong to the builder, which is a local of the callers and
  // goes away when they return.
  return Packet(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

Packet ListRequest() {
  flatbuffers::FlatBufferBuilder builder(1024);
  android::chre::HostProtocolHost::encodeNanoappListRequest(builder);
  return Finished(builder);
}

Packet MessageToNanoapp(uint64_t nanoappId, uint32_t type, uint16_t endpoint,
                        const std::vector<uint8_t>& payload) {
  // The permissions 0x11 and 0x22, the two flags and the sequence number 77 are the same for all
  // messages; the recording test looks for exactly these values.
  flatbuffers::FlatBufferBuilder builder(1024);
  ::chre::HostProtocolCommon::encodeNanoappMessage(builder, nanoappId, type, endpoint,
                                                   payload.data(), payload.size(), 0x11, 0x22,
                                                   /*wokeHost=*/true, /*isReliable=*/true, 77);
  return Finished(builder);
}

// What a host would decode from the daemon's packets.
struct Decoded : android::chre::IChreMessageHandlers {
  std::vector<uint64_t> listed;
  // Tells an answer with an empty list from no answer at all, which `listed` alone cannot do.
  bool gotList = false;
  std::optional<::chre::fbs::NanoappMessageT> message;

  void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& response) override {
    gotList = true;
    // Appended in the order received, with duplicates kept, so a test can compare the order the
    // daemon sent.
    for (const auto& entry : response.nanoapps) listed.push_back(entry->nanoapp_id);
  }
  void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& received) override {
    message = received;
  }
};

Decoded Decode(const std::optional<Packet>& packet) {
  Decoded decoded;
  // An EXPECT and not an ASSERT, because the fatal form cannot be used in a function that returns
  // a value. On failure the caller gets a Decoded with nothing set.
  EXPECT_TRUE(packet.has_value());
  if (packet.has_value()) {
    EXPECT_TRUE(android::chre::HostProtocolHost::decodeMessageFromChre(packet->data(),
                                                                       packet->size(), decoded));
  }
  return decoded;
}

class FakeChreDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_RESERVED_SOCKETS();
    daemon_ = std::make_unique<FakeChreDaemon>(sim::UniqueSocketName("fake-chre"));
    std::string error;
    // The daemon must listen before a test makes its first client, since RawClient connects once,
    // in its constructor, and does not retry.
    ASSERT_TRUE(daemon_->Start(&error)) << error;
  }

  std::unique_ptr<FakeChreDaemon> daemon_;
};

TEST_F(FakeChreDaemonTest, AnswersListRequestsWithItsNanoappsInOrder) {
  RawClient client(daemon_->name());
  ASSERT_TRUE(client.connected()) << strerror(client.error());
  ASSERT_TRUE(client.Send(ListRequest()));
  // A daemon that was given no nanoapps still answers, with an empty list.
  Decoded first = Decode(client.Receive());
  EXPECT_TRUE(first.gotList);
  EXPECT_TRUE(first.listed.empty());

  // Neither sorted nor free of duplicates, so an answer that was reordered or merged would not
  // compare equal.
  daemon_->SetNanoapps({3, 1, 3});
  ASSERT_TRUE(client.Send(ListRequest()));
  EXPECT_EQ(Decode(client.Receive()).listed, (std::vector<uint64_t>{3, 1, 3}));
  EXPECT_TRUE(daemon_->WaitForListRequestsAnswered(2));
  EXPECT_EQ(daemon_->ListRequests(), 2u);
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 1u);
  // List requests have a counter of their own and are not recorded as messages.
  EXPECT_EQ(daemon_->MessageCount(), 0u);
}

TEST_F(FakeChreDaemonTest, RecordsEveryMessageAndLetsTheHookAnswer) {
  // The hook answers on the connection the message came from, with the type raised by one, so type
  // 5 must come back as 6. It is set before the client exists and so sees its first message.
  daemon_->SetMessageHook([this](const FakeChreDaemon::ReceivedMessage& message) {
    daemon_->SendNanoappMessageTo(message.connection, message.nanoappId, message.messageType + 1,
                                  {42}, message.hostEndpoint);
  });
  RawClient client(daemon_->name());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(MessageToNanoapp(0x5A656E7472000001, 5, 0x9010, {1, 2})));

  Decoded answer = Decode(client.Receive());
  ASSERT_TRUE(answer.message.has_value());
  EXPECT_EQ(answer.message->nanoapp_id, 0x5A656E7472000001u);
  EXPECT_EQ(answer.message->message_type, 6u);
  EXPECT_EQ(answer.message->host_endpoint, 0x9010);
  EXPECT_EQ(answer.message->message, (std::vector<uint8_t>{42}));

  // The answer comes from the hook, so receiving it does not by itself show that the message has
  // been recorded; the wait does.
  ASSERT_TRUE(daemon_->WaitForMessages(1));
  const FakeChreDaemon::ReceivedMessage received = daemon_->Messages()[0];
  // Connections are numbered from 0 in the order they are accepted.
  EXPECT_EQ(received.connection, 0);
  EXPECT_EQ(received.nanoappId, 0x5A656E7472000001u);
  EXPECT_EQ(received.messageType, 5u);
  EXPECT_EQ(received.hostEndpoint, 0x9010);
  EXPECT_EQ(received.payload, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(received.permissions, 0x11u);
  EXPECT_EQ(received.messagePermissions, 0x22u);
  EXPECT_TRUE(received.wokeHost);
  EXPECT_TRUE(received.isReliable);
  EXPECT_EQ(received.messageSequenceNumber, 77u);
}

TEST_F(FakeChreDaemonTest, SendsToOneConnectionOrToAll) {
  RawClient first(daemon_->name());
  RawClient second(daemon_->name());
  // connect() succeeds as soon as the kernel has queued the connection, before the daemon accepts
  // it. Without the wait a message to all could miss the second client.
  ASSERT_TRUE(daemon_->WaitForConnections(2));

  // Returns the number of connections the message went to. No endpoint is given, and the check
  // below shows that the broadcast endpoint is then filled in.
  EXPECT_EQ(daemon_->SendNanoappMessage(7, 1, {}), 2u);
  EXPECT_EQ(Decode(first.Receive()).message->nanoapp_id, 7u);
  const Decoded broadcast = Decode(second.Receive());
  EXPECT_EQ(broadcast.message->host_endpoint, FakeChreDaemon::kBroadcastHostEndpoint);
  EXPECT_TRUE(broadcast.message->message.empty());

  ASSERT_TRUE(daemon_->SendNanoappListTo(1, {9}));
  EXPECT_EQ(Decode(second.Receive()).listed, (std::vector<uint64_t>{9}));
  // Sent to connection 0 after the list went to connection 1. If the list had reached both, the
  // first client would read it here in place of these three bytes.
  ASSERT_TRUE(daemon_->SendRawTo(0, {1, 2, 3}));
  EXPECT_EQ(first.Receive(), (Packet{1, 2, 3})) << "the list went to the other one only";
  EXPECT_FALSE(daemon_->SendRawTo(5, {1})) << "no such connection";
}

TEST_F(FakeChreDaemonTest, TheCorruptedPacketFailsVerification) {
  const Packet valid = FakeChreDaemon::NanoappMessagePacket(1, 2, {3, 4});
  const Packet corrupted = FakeChreDaemon::CorruptedPacket();
  EXPECT_TRUE(::chre::HostProtocolCommon::verifyMessage(valid.data(), valid.size()));
  EXPECT_FALSE(::chre::HostProtocolCommon::verifyMessage(corrupted.data(), corrupted.size()));

  RawClient client(daemon_->name());
  ASSERT_TRUE(daemon_->WaitForConnections(1));
  EXPECT_EQ(daemon_->SendCorrupted(), 1u);
  // The packet was built once above and again inside the daemon; the comparison relies on both
  // having the same bytes.
  EXPECT_EQ(client.Receive(), corrupted);
}

TEST_F(FakeChreDaemonTest, CountsPacketsItCannotDecodeOrDoesNotActOn) {
  RawClient client(daemon_->name());
  // Three packets for two counters: these bytes and the corrupted packet cannot be decoded, while
  // the list response is valid but is something a daemon sends and does not act on.
  ASSERT_TRUE(client.Send({0xFF, 0x00, 0x01}));
  ASSERT_TRUE(client.Send(FakeChreDaemon::CorruptedPacket()));
  ASSERT_TRUE(client.Send(FakeChreDaemon::NanoappListPacket({1})));
  // The counters are read only after all three packets have been handled; sending them does not
  // wait for that.
  ASSERT_TRUE(daemon_->WaitForHandledPackets(3));
  EXPECT_EQ(daemon_->UndecodablePackets(), 2u);
  EXPECT_EQ(daemon_->OtherPackets(), 1u);
  EXPECT_EQ(daemon_->ListRequests(), 0u);
}

TEST_F(FakeChreDaemonTest, RefusesStopsAndRestarts) {
  RawClient before(daemon_->name());
  ASSERT_TRUE(before.connected());
  ASSERT_TRUE(daemon_->WaitForConnections(1));

  std::string error;
  ASSERT_TRUE(daemon_->SetRefuseConnections(true, &error)) << error;
  RawClient refused(daemon_->name());
  EXPECT_FALSE(refused.connected());
  // A refusing daemon keeps its socket name, so the client sees ECONNREFUSED. After
  // StopListening() below the name is gone and the error is ENOENT.
  EXPECT_EQ(refused.error(), ECONNREFUSED);
  // Start() while refusing only takes effect once the refusal ends.
  ASSERT_TRUE(daemon_->Start(&error)) << error;
  EXPECT_FALSE(RawClient(daemon_->name()).connected());
  ASSERT_TRUE(daemon_->SetRefuseConnections(false, &error)) << error;
  RawClient after(daemon_->name());
  EXPECT_TRUE(after.connected());
  // Two accepted so far, `before` and `after`; the refused attempts are not counted.
  ASSERT_TRUE(daemon_->WaitForConnections(2));

  daemon_->StopListening();
  RawClient stopped(daemon_->name());
  EXPECT_FALSE(stopped.connected());
  EXPECT_EQ(stopped.error(), ENOENT);

  ASSERT_TRUE(daemon_->Restart(&error)) << error;
  EXPECT_EQ(before.Receive(), Packet{}) << "end of file";
  EXPECT_EQ(after.Receive(), Packet{});
  RawClient restarted(daemon_->name());
  EXPECT_TRUE(restarted.connected());
  ASSERT_TRUE(daemon_->WaitForConnections(3));
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 3u);
  // The numbering goes on across the restart: `before` was 0, `after` was 1, and the new client is
  // 2 and the only one open.
  EXPECT_EQ(daemon_->OpenConnections(), std::vector<int>{2});
}

TEST_F(FakeChreDaemonTest, ClosesAfterNPacketsAndStillHandlesThem) {
  // Set before the client connects, so that both of its packets are counted.
  daemon_->CloseAfterPackets(2);
  RawClient client(daemon_->name());
  ASSERT_TRUE(client.Send(MessageToNanoapp(1, 1, 1, {})));
  ASSERT_TRUE(client.Send(MessageToNanoapp(1, 2, 1, {})));
  // No reply was sent, so the first thing the client receives is the close. The two messages must
  // still be recorded, although the daemon closed right after taking them.
  EXPECT_EQ(client.Receive(), Packet{}) << "end of file";
  ASSERT_TRUE(daemon_->WaitForMessages(2));
  EXPECT_FALSE(daemon_->IsOpen(0));
}

TEST_F(FakeChreDaemonTest, StopsReadingUntilSwitchedBack) {
  daemon_->SetReading(false);
  RawClient client(daemon_->name());
  // With reading switched off the daemon still accepts connections.
  ASSERT_TRUE(daemon_->WaitForConnections(1));
  // Fill the socket until the kernel pushes back.
  const Packet packet = MessageToNanoapp(1, 1, 1, std::vector<uint8_t>(1000, 0xAB));
  // Counts the packets the kernel took. The limit of 100000 ends the loop even if the daemon were
  // reading, and the errno check after it then fails unless the socket was really full.
  size_t sent = 0;
  while (sent < 100000 && client.Send(packet, MSG_DONTWAIT)) ++sent;
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(sent, 0u);
  EXPECT_EQ(daemon_->HandledPackets(), 0u);

  daemon_->SetReading(true);
  // What the kernel had queued is handled once reading resumes, and none of it is lost.
  EXPECT_TRUE(daemon_->WaitForMessages(sent));
  EXPECT_TRUE(daemon_->WaitForHandledPackets(sent));
}

TEST_F(FakeChreDaemonTest, StopsReadingOneConnectionWhileReadingTheOthers) {
  RawClient stalled(daemon_->name());
  RawClient served(daemon_->name());
  ASSERT_TRUE(daemon_->WaitForConnections(2));
  // This form stops one connection by its number; the form without a number, used in the test
  // above, applies to the daemon as a whole.
  ASSERT_TRUE(daemon_->SetReading(0, false));
  EXPECT_FALSE(daemon_->SetReading(7, false)) << "no such connection";
  const Packet packet = MessageToNanoapp(1, 1, 1, std::vector<uint8_t>(1000, 0xAB));
  size_t sent = 0;
  while (sent < 100000 && stalled.Send(packet, MSG_DONTWAIT)) ++sent;
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(sent, 0u);

  // The other connection is still read and answered.
  ASSERT_TRUE(served.Send(ListRequest()));
  EXPECT_TRUE(Decode(served.Receive()).gotList);
  ASSERT_TRUE(served.Send(MessageToNanoapp(2, 1, 1, {})));
  ASSERT_TRUE(daemon_->WaitForMessages(1));
  // The first recorded message is from the served client, although the stalled one sent its
  // packets earlier.
  EXPECT_EQ(daemon_->Messages()[0].connection, 1);
  EXPECT_TRUE(daemon_->Packets(0).empty());

  ASSERT_TRUE(daemon_->SetReading(0, true));
  // The served client's one message plus everything that was queued on the stalled connection.
  EXPECT_TRUE(daemon_->WaitForMessages(sent + 1));
  EXPECT_EQ(daemon_->Packets(0).size(), sent);
}

TEST_F(FakeChreDaemonTest, DropsOneConnectionAndSeesPeerCloses) {
  // Held by pointer so that this client can be closed in the middle of the test, while the other
  // is closed from the daemon's side.
  auto first = std::make_unique<RawClient>(daemon_->name());
  RawClient second(daemon_->name());
  ASSERT_TRUE(daemon_->WaitForConnections(2));
  ASSERT_TRUE(daemon_->DropConnection(1));
  EXPECT_EQ(second.Receive(), Packet{});
  first.reset();
  // The daemon learns of the close from its own reading of the socket, so it is waited for.
  EXPECT_TRUE(daemon_->WaitForPeerClose(0));
  EXPECT_TRUE(daemon_->PeerClosed(0));
  EXPECT_FALSE(daemon_->PeerClosed(1)) << "closed by the daemon";
}

}  // namespace
}  // namespace test
}  // namespace kova
