// NanoappClient on the socket path: no HAL is declared, so every client falls
// back to the CHRE daemon's socket "chre", served by a FakeChreDaemon.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "sim/faults/faults.h"
#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using faults::Call;
using faults::Fault;
using faults::ScopedFault;
using sim::FakeChreDaemon;

// Runs a TestNanoappClient against a FakeChreDaemon and checks message exchange, the reaction to
// nanoapp lists with and without the client's id, reconnection, and packets that do not decode. A
// test sets the daemon's nanoapps before ConnectClient, because the client asks for the list on
// connecting and the answer decides between onNanoappConnected and a disconnect. Later traffic is
// sent by connection index, 0 being the first connection. The client handles it on its receive
// thread, so checks follow a wait or a Barrier, whose message travels behind the earlier packets
// on the same connection.
constexpr uint64_t kNanoappId = 0x5A656E7472004001;
constexpr uint64_t kOtherNanoappId = 0x5A656E7472004002;
constexpr char16_t kHalEndpoint = 61;
constexpr char16_t kSocketEndpoint = 0x9010;
constexpr uint32_t kAllPermissions = 0xFFFFFFFF;
// Matched as a prefix of the calling thread's name, so the thread-creation fault below touches
// only starts made from the receive thread.
constexpr char kReceiveThreadName[] = "chre_socket_rx";

// Lets the first thread start on the chosen threads through and fails every
// later one, which Injected() then counts.
Fault OnlyTheFirstThreadStart() {
  Fault fault;
  fault.error = EAGAIN;
  // One matching start passes before the fault begins. Two starts would give Injected() == 1 and
  // three would give 2, so a count of 0 means at most one start.
  fault.skip = 1;
  fault.times = Fault::kForever;
  return fault;
}

::chre::fbs::ChreMessage TypeOf(const FakeChreDaemon::Packet& packet) {
  uint16_t hostClientId = 0;
  ::chre::fbs::ChreMessage type = ::chre::fbs::ChreMessage::NONE;
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns void.
  // A packet that does not decode therefore fails the test but still returns a type.
  EXPECT_TRUE(android::chre::HostProtocolHost::extractHostClientIdAndType(
      packet.data(), packet.size(), &hostClientId, &type));
  return type;
}

using NanoappClientSocketTest = SocketPathTest;

TEST_F(NanoappClientSocketTest, FallsBackToTheSocketAndExchangesMessages) {
  // The client's id comes second, so a client that looked only at the first entry would not
  // connect.
  daemon_->SetNanoapps({kOtherNanoappId, kNanoappId});
  // A simulated nanoapp answers every message with type + 100.
  daemon_->SetMessageHook([this](const FakeChreDaemon::ReceivedMessage& message) {
    daemon_->SendNanoappMessageTo(message.connection, message.nanoappId, message.messageType + 100,
                                  message.payload);
  });
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(client->record().WaitForConnected(1));
  // Logged before the socket path started.
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kKovaTag,
                        "Failed to initialize a binder connection to CHRE HAL. Fall back to use a "
                        "socket client"),
            1u);
  EXPECT_EQ(logs_.CountContaining("Failed to create a binder client"), 0u);
  ASSERT_TRUE(daemon_->WaitForListRequestsAnswered(1));
  // Connection 0 is read only after its list request was answered, so the request is surely among
  // its packets.
  const auto packets = daemon_->Packets(0);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(TypeOf(packets[0]), ::chre::fbs::ChreMessage::NanoappListRequest)
      << "asked for the list on connecting";

  // Sent by the daemon unasked. It does not pass through the message hook, so its type arrives as
  // 6 and not 106.
  ASSERT_EQ(daemon_->SendNanoappMessageTo(0, kNanoappId, 6, {1, 2, 3}), true);
  ASSERT_TRUE(client->record().WaitForMessages(1));
  EXPECT_EQ(client->record().Messages()[0].type, 6u);
  EXPECT_EQ(client->record().Messages()[0].payload, (std::vector<uint8_t>{1, 2, 3}));

  const std::vector<uint8_t> payload = {9, 8, 7, 6};
  ASSERT_TRUE(client->SendNanoappMessage(kSocketEndpoint, 1, payload.data(),
                                         static_cast<unsigned>(payload.size())));
  // A valid pointer with length 0: the byte must not be sent, and the daemon must see an empty
  // payload.
  const uint8_t unused = 0xEE;
  ASSERT_TRUE(client->SendNanoappMessage(0x9022, 2, &unused, 0));
  ASSERT_TRUE(daemon_->WaitForMessages(2));
  const auto received = daemon_->Messages();
  EXPECT_EQ(received[0].connection, 0);
  EXPECT_EQ(received[0].nanoappId, kNanoappId);
  EXPECT_EQ(received[0].messageType, 1u);
  EXPECT_EQ(received[0].hostEndpoint, kSocketEndpoint) << "the given endpoint, not the HAL one";
  EXPECT_EQ(received[0].payload, payload);
  EXPECT_EQ(received[0].permissions, kAllPermissions);
  EXPECT_EQ(received[0].messagePermissions, kAllPermissions);
  EXPECT_FALSE(received[0].wokeHost);
  EXPECT_FALSE(received[0].isReliable);
  EXPECT_EQ(received[0].messageSequenceNumber, 0u);
  EXPECT_EQ(received[1].hostEndpoint, 0x9022);
  EXPECT_EQ(received[1].messageType, 2u);
  EXPECT_TRUE(received[1].payload.empty());

  // The nanoapp's answers.
  ASSERT_TRUE(client->record().WaitForMessages(3));
  // Three in total: the unasked message of type 6, then the answers 1 + 100 = 101 and 2 + 100 =
  // 102, each echoing the payload that was sent.
  const auto messages = client->record().Messages();
  EXPECT_EQ(messages[1].type, 101u);
  EXPECT_EQ(messages[1].payload, payload);
  EXPECT_EQ(messages[2].type, 102u);
  EXPECT_TRUE(messages[2].payload.empty());
  EXPECT_EQ(client->record().ConnectedCount(), 1);
}

TEST_F(NanoappClientSocketTest, AbsentNanoappDisconnectsOnceAndTheClientStaysIdle) {
  ASSERT_TRUE(faults::Interposing());
  daemon_->SetNanoapps({kOtherNanoappId});
  // The lists are handled on the receive thread: the disconnect thread is
  // the only thread that it starts.
  Fault onlyOne = OnlyTheFirstThreadStart();
  onlyOne.threadNamePrefixes = {kReceiveThreadName};
  // Armed before the client exists, so the answer to its first list request is covered too, and
  // kept until the test ends.
  ScopedFault fault(Call::kPthreadCreate, onlyOne);
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(daemon_->WaitForConnections(1));
  // More lists without the nanoapp, queued beside the answer.
  for (int i = 0; i < 4; ++i) daemon_->SendNanoappListTo(0, {kOtherNanoappId});

  // The client closing its end of connection 0 is the visible effect of the disconnect thread.
  ASSERT_TRUE(daemon_->WaitForPeerClose(0));
  EXPECT_EQ(faults::Injected(Call::kPthreadCreate), 0u) << "a second disconnect thread";
  // The receive thread and the disconnect thread have let go: only the
  // test's and the fixture's handles are left, and nothing can reconnect.
  ASSERT_TRUE(WaitUntil([&] { return client->getStrongCount() == 2; }, kClientWait));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_DEBUG, kChreTag, "Waiting for RX thread to exit"), 1u)
      << "one disconnect";
  EXPECT_EQ(logs_.CountContaining("Failed to start the disconnect thread"), 0u);
  // The object lives on but is idle: no second connection was accepted, onNanoappConnected never
  // ran because no list held the id, and a send returns false.
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 1u);
  EXPECT_EQ(client->record().ConnectedCount(), 0);
  EXPECT_FALSE(client->SendNanoappMessage(kSocketEndpoint, 1, nullptr, 0));
}

// Builds the unpacked form of a list response, which handleNanoappListResponse takes directly, so
// no encoding or socket is involved. Only nanoapp_id is filled in; order and duplicates are kept,
// and the response owns its entries.
chre::fbs::NanoappListResponseT ListOf(std::initializer_list<uint64_t> ids) {
  chre::fbs::NanoappListResponseT response;
  for (uint64_t id : ids) {
    auto entry = std::make_unique<chre::fbs::NanoappListEntryT>();
    entry->nanoapp_id = id;
    response.nanoapps.push_back(std::move(entry));
  }
  return response;
}

// The parameter is the number of lists without the nanoapp that are handed, one after another, to
// a client already connected.
class NanoappClientAbsentListsTest : public SocketPathTest,
                                     public ::testing::WithParamInterface<int> {};

// However many lists without the nanoapp reach a client, one disconnect
// thread starts: the lists are handed to the client here, on the test's
// thread, so every one of them is handled before the test looks.
TEST_P(NanoappClientAbsentListsTest, StartOneDisconnectThread) {
  ASSERT_TRUE(faults::Interposing());
  daemon_->SetNanoapps({kNanoappId});
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(client->record().WaitForConnected(1));
  // WaitForConnected returns while the first list may still be in handling. Once the barrier
  // message has arrived, the receive thread is done with that list and the test's own calls do not
  // overlap it.
  ASSERT_TRUE(Barrier(*client, 0));

  const chre::fbs::NanoappListResponseT absent = ListOf({kOtherNanoappId, kOtherNanoappId + 1});
  const uint64_t startsBefore = faults::Calls(Call::kPthreadCreate);
  {
    Fault onlyOne = OnlyTheFirstThreadStart();
    // The lists are handled on this thread, so the fault is bound to it. Thread starts made
    // elsewhere can neither use up the one that is let through nor be failed.
    onlyOne.thread = faults::ThisThread();
    ScopedFault fault(Call::kPthreadCreate, onlyOne);
    for (int i = 0; i < GetParam(); ++i) client->handleNanoappListResponse(absent);
    EXPECT_EQ(faults::Injected(Call::kPthreadCreate), 0u) << "a second disconnect thread";
  }
  // Zero injected faults would also hold if no thread had started at all. The rise in calls shows
  // that one did.
  EXPECT_GE(faults::Calls(Call::kPthreadCreate), startsBefore + 1);
  // The one that started ends the socket path.
  ASSERT_TRUE(daemon_->WaitForPeerClose(0));
  EXPECT_TRUE(WaitUntil([&] { return client->getStrongCount() == 2; }, kClientWait));
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(logs_.CountContaining("Failed to start the disconnect thread"), 0u);
  // The one call comes from the list that the daemon sent at first; lists without the id add none.
  EXPECT_EQ(client->record().ConnectedCount(), 1);
}

// 1 shows that a single list is enough, 2 is the smallest number that could start a second thread,
// and 16 repeats it many times.
INSTANTIATE_TEST_SUITE_P(Lists, NanoappClientAbsentListsTest, ::testing::Values(1, 2, 16));

// Calls are counted per list and not per entry: {id, id} gives 1, and the later {id, other, id} on
// the same connection raises it to 2.
TEST_F(NanoappClientSocketTest, EachListWithTheNanoappConnectsOnceHoweverOftenItIsListed) {
  daemon_->SetNanoapps({kNanoappId, kNanoappId});
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(client->record().WaitForConnected(1));
  // A second call for the duplicate entry would come just after the first. The barrier travels
  // behind the list, so such a call would be recorded before the count is read.
  ASSERT_TRUE(Barrier(*client, 0));
  EXPECT_EQ(client->record().ConnectedCount(), 1);

  ASSERT_TRUE(daemon_->SendNanoappListTo(0, {kNanoappId, kOtherNanoappId, kNanoappId}));
  ASSERT_TRUE(Barrier(*client, 0));
  EXPECT_EQ(client->record().ConnectedCount(), 2);
  EXPECT_TRUE(client->isConnected());
}

TEST_F(NanoappClientSocketTest, ADaemonRestartBringsTheListAndOnNanoappConnectedAgain) {
  daemon_->SetNanoapps({kNanoappId});
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(client->record().WaitForConnected(1));

  std::string error;
  ASSERT_TRUE(daemon_->Restart(&error)) << error;
  // The reconnection is the second connection accepted, hence index 1 in the checks that follow.
  ASSERT_TRUE(daemon_->WaitForConnections(2));
  ASSERT_TRUE(client->record().WaitForConnected(2));
  EXPECT_TRUE(daemon_->WaitForListRequestsAnswered(2));
  ASSERT_FALSE(daemon_->Packets(1).empty());
  EXPECT_EQ(TypeOf(daemon_->Packets(1)[0]), ::chre::fbs::ChreMessage::NanoappListRequest);
  ASSERT_TRUE(Barrier(*client, 1));

  // Connections that close before the answer: the client asks again on each
  // reconnection until one is answered.
  daemon_->CloseAfterPackets(1);
  daemon_->DropConnections();
  // Two requests were answered before; reaching four means that at least two more were made on
  // connections that then closed. Only then does CloseAfterPackets(0) let an answer through.
  ASSERT_TRUE(daemon_->WaitForListRequests(4));
  daemon_->CloseAfterPackets(0);
  ASSERT_TRUE(client->record().WaitForConnected(3));
  // At least four, since the client may have tried again before the closing was switched off.
  EXPECT_GE(daemon_->ConnectionsAccepted(), 4u);
}

TEST_F(NanoappClientSocketTest, AMessageForAnotherNanoappReachesNothingAndLogsNothing) {
  daemon_->SetNanoapps({kNanoappId});
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(client->record().WaitForConnected(1));
  ASSERT_TRUE(Barrier(*client, 0));
  // Drops what connecting logged, so the last check sees only what the foreign message caused.
  logs_.Clear();

  ASSERT_TRUE(daemon_->SendNanoappMessageTo(0, kOtherNanoappId, 6, {1}));
  // Sent behind the foreign message on the same connection and given its own type. The record then
  // holds the first barrier and this one; a delivered foreign message would have made three.
  ASSERT_TRUE(Barrier(*client, 0, 7));
  const auto messages = client->record().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].type, 7u) << "only the barrier";
  EXPECT_TRUE(logs_.Messages(kKovaTag).empty());
}

// The packet is built by a function when the test runs. A plain function pointer also takes the
// lambda below, as it captures nothing.
struct UndecodableCase {
  const char* name;
  FakeChreDaemon::Packet (*make)();
};

// Names the case in the test list and in failure reports.
void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }

FakeChreDaemon::Packet TimeSync() {
  flatbuffers::FlatBufferBuilder builder(1024);
  android::chre::HostProtocolHost::encodeTimeSyncMessage(builder, 12345);
  // Copied out because the builder owns the buffer and frees it on return.
  return FakeChreDaemon::Packet(builder.GetBufferPointer(),
                                builder.GetBufferPointer() + builder.GetSize());
}

FakeChreDaemon::Packet ListRequest() {
  flatbuffers::FlatBufferBuilder builder(1024);
  android::chre::HostProtocolHost::encodeNanoappListRequest(builder);
  return FakeChreDaemon::Packet(builder.GetBufferPointer(),
                                builder.GetBufferPointer() + builder.GetSize());
}

class NanoappClientUndecodableTest : public SocketPathTest,
                                     public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(NanoappClientUndecodableTest, IsLoggedAndDroppedAndTheConnectionGoesOn) {
  daemon_->SetNanoapps({kNanoappId});
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kHalEndpoint);
  ASSERT_TRUE(client->record().WaitForConnected(1));

  ASSERT_TRUE(daemon_->SendRawTo(0, GetParam().make()));
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, "Failed to decode message."));
  // Connection 0 must still carry a message after the bad packet. With one connection accepted in
  // all, the client cannot have got there by reconnecting.
  ASSERT_TRUE(Barrier(*client, 0));
  EXPECT_EQ(client->record().Messages().size(), 1u);
  EXPECT_EQ(client->record().ConnectedCount(), 1);
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Packets, NanoappClientUndecodableTest,
                         ::testing::Values(
                             // Verified, but of types without a handler slot of their own.
                             UndecodableCase{"TimeSyncMessage", TimeSync},
                             UndecodableCase{"NanoappListRequest", ListRequest},
                             // Fail verification.
                             UndecodableCase{"Corrupted", FakeChreDaemon::CorruptedPacket},
                             UndecodableCase{"ThreeBytes",
                                             [] {
                                               // Fewer bytes than the four of a FlatBuffer's root
                                               // offset, so verification cannot pass.
                                               return FakeChreDaemon::Packet{1, 2, 3};
                                             }}),
                         [](const ::testing::TestParamInfo<UndecodableCase>& info) {
                           // gtest allows only letters, digits and underscores here and needs the
                           // names to be unique, which binds the names of new cases.
                           return info.param.name;
                         });

}  // namespace
}  // namespace test
}  // namespace kova
