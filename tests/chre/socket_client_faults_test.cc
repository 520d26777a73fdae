// SocketClient when the system calls that it makes fail, through the
// fault-injection layer: for each call site and error, what the client logs,
// what it does (the connect call fails, the receive thread retries or
// reconnects, or it gives up), that no descriptor or thread is left behind,
// and that it works again once the fault has cleared.
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chre/socket_client.h"
#include "sim/faults/faults.h"
#include "sim/private_namespace.h"
#include "sim/seqpacket_server.h"
#include "tests/chre/socket_client_test_support.h"
#include "tests/support/descriptors.h"
#include "tests/support/errno_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/reserved_sockets.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using android::sp;
using kova::faults::Call;
using kova::faults::Fault;
using kova::faults::ScopedFault;
using kova::sim::SeqpacketServer;
using kova::test::ErrnoText;
using kova::test::FakeClock;
using kova::test::kChreTag;
using kova::test::LogCapture;
using kova::test::OpenDescriptorCount;
using kova::test::ThreadCount;
using kova::test::WaitUntil;
using kova::test::chre_socket::kWait;
using kova::test::chre_socket::Packet;
using kova::test::chre_socket::Pattern;
using kova::test::chre_socket::Recorder;
using kova::test::chre_socket::TestClient;

constexpr char kReceiveThread[] = "chre_socket_rx";

// How the client is started.
enum class Start { kConnect, kConnectInBackground };
// Whose calls fail: the test's own thread (which makes the connect and send
// calls) or the client's receive thread.
enum class Where { kCaller, kReceiveThread };
// What the test does once the client was started, to reach the call site.
enum class Trigger { kNone, kServerSends, kServerCloses, kClientSends };
enum class Outcome {
  kStartFails,            // the connect call returns false; the client is idle
  kConnectsAfterRetries,  // background attempts fail, then one connects
  kReconnects,            // the connection is closed and a new one made
  kAbandoned,             // the receive thread ends with onConnectionAbandoned
  kUnaffected,            // retried or reported; the connection stays up
};

struct LogLine {
  int priority;
  // "%N" stands for the socket name, "%E" for the description of the
  // injected error.
  std::string message;
};

struct Row {
  const char* name;
  Call call;
  int error;
  int64_t times;
  Where where;
  Start start;
  Trigger trigger;
  Outcome outcome;
  // Every CHRE line up to the outcome, in order.
  std::vector<LogLine> lines;
  // Connections that the server has seen at the outcome, and the callbacks.
  size_t connections;
  int connected;
  int disconnected;
  // Eligible calls let through before the first failure.
  uint64_t skip = 0;
  // Set: the call returns this instead of failing (Fault::result).
  std::optional<long> result = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

constexpr int kE = ANDROID_LOG_ERROR;
constexpr int kW = ANDROID_LOG_WARN;
constexpr int kI = ANDROID_LOG_INFO;
constexpr int kD = ANDROID_LOG_DEBUG;
const LogLine kReconnected = {kD, "Successfully (re)connected"};

// The fault matrix of SocketClient.
const Row kRows[] = {
    // Opening the socket.
    {"SocketOnConnect",
     Call::kSocket,
     EMFILE,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Couldn't create local socket: %E"}},
     0,
     0,
     0},
    // Attempts 1 to 41 are quiet, attempt 42 logs its error and the next delay.
    {"SocketInBackoff",
     Call::kSocket,
     EMFILE,
     42,
     Where::kReceiveThread,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kConnectsAfterRetries,
     {{kE, "Couldn't create local socket: %E"},
      {kW, "Failed to (re)connect, next try in 1000 ms"},
      kReconnected},
     1,
     1,
     0},
    {"ConnectPermissionDenied",
     Call::kConnect,
     EACCES,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Couldn't connect client socket to '%N': %E"}},
     0,
     0,
     0},
    {"ConnectRefused",
     Call::kConnect,
     ECONNREFUSED,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Couldn't connect client socket to '%N': %E"}},
     0,
     0,
     0},
    {"ConnectRefusedInBackoff",
     Call::kConnect,
     ECONNREFUSED,
     3,
     Where::kReceiveThread,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kConnectsAfterRetries,
     {kReconnected},
     1,
     1,
     0},
    {"ConnectPermissionDeniedInBackoff",
     Call::kConnect,
     EACCES,
     42,
     Where::kReceiveThread,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kConnectsAfterRetries,
     {{kE, "Couldn't connect client socket to '%N': %E"},
      {kW, "Failed to (re)connect, next try in 1000 ms"},
      kReconnected},
     1,
     1,
     0},
    // The socket's options: a refusal closes the socket again.
    {"SendBufferOnConnect",
     Call::kSetsockopt,
     ENOMEM,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Failed to set SO_SNDBUF to 2097152: %E"}},
     0,
     0,
     0},
    {"SendTimeoutOnConnect",
     Call::kSetsockopt,
     EINVAL,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Failed to set SO_SNDTIMEO: %E"}},
     0,
     0,
     0,
     /*skip=*/1},
    {"SendBufferInBackoff",
     Call::kSetsockopt,
     ENOBUFS,
     42,
     Where::kReceiveThread,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kConnectsAfterRetries,
     {{kE, "Failed to set SO_SNDBUF to 2097152: %E"},
      {kW, "Failed to (re)connect, next try in 1000 ms"},
      kReconnected},
     1,
     1,
     0},
    // Starting the receive thread.
    {"ThreadStartOnConnect",
     Call::kPthreadCreate,
     EAGAIN,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Couldn't start RX thread: %E (11)\n"}},
     1,
     0,
     0},
    {"ThreadStartOnConnectInBackground",
     Call::kPthreadCreate,
     EAGAIN,
     1,
     Where::kCaller,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kStartFails,
     {{kE, "Couldn't start RX thread: %E (11)\n"}},
     0,
     0,
     0},
    // The epoll instance: a failure ends the receive thread, with the socket
    // left open; EINTR is retried.
    {"EpollCreate",
     Call::kEpollCreate1,
     ENOMEM,
     1,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kAbandoned,
     {{kE, "Error creating epoll fd: %E (12)\n"}},
     1,
     0,
     0},
    {"EpollCreateAfterBackgroundConnect",
     Call::kEpollCreate1,
     EMFILE,
     1,
     Where::kReceiveThread,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kAbandoned,
     {kReconnected, {kE, "Error creating epoll fd: %E (24)\n"}},
     1,
     1,
     0},
    {"EpollCtl",
     Call::kEpollCtl,
     ENOMEM,
     1,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kAbandoned,
     {{kE, "Error adding socket fd to epoll: %E (12)\n"}},
     1,
     0,
     0},
    {"EpollCtlAfterBackgroundConnect",
     Call::kEpollCtl,
     ENOSPC,
     1,
     Where::kReceiveThread,
     Start::kConnectInBackground,
     Trigger::kNone,
     Outcome::kAbandoned,
     {kReconnected, {kE, "Error adding socket fd to epoll: %E (28)\n"}},
     1,
     1,
     0},
    {"EpollCreateInterrupted",
     Call::kEpollCreate1,
     EINTR,
     3,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kServerSends,
     Outcome::kUnaffected,
     {},
     1,
     0,
     0},
    {"EpollCtlInterrupted",
     Call::kEpollCtl,
     EINTR,
     3,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kServerSends,
     Outcome::kUnaffected,
     {},
     1,
     0,
     0},
    // Waiting for a packet: EINTR is retried; another error closes the
    // socket and reconnects, without onDisconnected.
    {"EpollWaitInterrupted",
     Call::kEpollWait,
     EINTR,
     3,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kServerSends,
     Outcome::kUnaffected,
     {},
     1,
     0,
     0},
    {"EpollWait",
     Call::kEpollWait,
     EBADF,
     1,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kReconnects,
     {{kE, "Poll error: %E (9)\n"}, kReconnected},
     2,
     1,
     0},
    {"EpollWaitThreeTimes",
     Call::kEpollWait,
     ENOMEM,
     3,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kNone,
     Outcome::kReconnects,
     {{kE, "Poll error: %E (12)\n"},
      kReconnected,
      {kE, "Poll error: %E (12)\n"},
      kReconnected,
      {kE, "Poll error: %E (12)\n"},
      kReconnected},
     4,
     3,
     0},
    // Receiving: a failure is a disconnection.
    {"Recv",
     Call::kRecv,
     ECONNRESET,
     1,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kServerSends,
     Outcome::kReconnects,
     {{kE, "Exiting RX thread: %E (104)\n"}, {kI, "Force onDisconnected"}, kReconnected},
     2,
     1,
     1},
    // Closing the socket after the peer closed: logged, and the descriptor
    // counts as closed all the same.
    {"Close",
     Call::kClose,
     EIO,
     1,
     Where::kReceiveThread,
     Start::kConnect,
     Trigger::kServerCloses,
     Outcome::kReconnects,
     {{kI, "Socket disconnected on remote end"},
      {kE, "Couldn't close socket: %E (5)\n"},
      kReconnected},
     2,
     1,
     1},
    // Sending: reported, no retry, the connection stays.
    {"SendWouldBlock",
     Call::kSend,
     EAGAIN,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kClientSends,
     Outcome::kUnaffected,
     {{kE, "Failed to send 9 bytes of data: %E"}},
     1,
     0,
     0},
    {"SendReset",
     Call::kSend,
     ECONNRESET,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kClientSends,
     Outcome::kUnaffected,
     {{kE, "Failed to send 9 bytes of data: %E"}},
     1,
     0,
     0},
    // A send that reports no byte, or fewer than the packet's, without error.
    {"SendReportsNothingSent",
     Call::kSend,
     0,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kClientSends,
     Outcome::kUnaffected,
     {{kW, "Failed to send data; remote side disconnected"}},
     1,
     0,
     0,
     0,
     /*result=*/0},
    {"SendTruncated",
     Call::kSend,
     0,
     1,
     Where::kCaller,
     Start::kConnect,
     Trigger::kClientSends,
     Outcome::kUnaffected,
     {{kW, "Truncated packet, tried sending 9 bytes, only 4 went through"}},
     1,
     0,
     0,
     0,
     /*result=*/4},
};

std::string Expand(std::string text, const std::string& name, int error) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"%N", name},
                                   std::pair<std::string, std::string>{"%E", ErrnoText(error)}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

// The CHRE lines logged, with their priorities, in order.
std::vector<std::pair<int, std::string>> ChreLinesOf(const LogCapture& logs) {
  std::vector<std::pair<int, std::string>> lines;
  for (const kova::test::LogLine& line : logs.Lines()) {
    if (line.tag == kChreTag) lines.emplace_back(line.priority, line.message);
  }
  return lines;
}

Fault FaultOf(const Row& row) {
  Fault fault;
  fault.error = row.error;
  fault.times = row.times;
  fault.skip = row.skip;
  fault.result = row.result;
  if (row.where == Where::kCaller) {
    fault.thread = kova::faults::ThisThread();
  } else {
    fault.threadNamePrefixes = {kReceiveThread};
  }
  return fault;
}

class SocketClientFaultTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_RESERVED_SOCKETS();
    ASSERT_TRUE(kova::faults::Interposing());
  }
  void TearDown() override { kova::faults::DisarmAll(); }

  // One packet each way on connection `id`.
  void ExpectRoundTrip(SeqpacketServer* server, int id, TestClient* client) {
    const size_t received = callbacks->Snapshot().messages.size();
    const size_t sent = server->Packets(id).size();
    const Packet toClient = Pattern(9, static_cast<uint8_t>(id));
    ASSERT_TRUE(server->Send(id, toClient));
    ASSERT_TRUE(callbacks->WaitFor(
        [&](const Recorder::Events& e) { return e.messages.size() == received + 1; }));
    EXPECT_EQ(callbacks->Snapshot().messages.back(), toClient);
    const Packet toServer = Pattern(9, static_cast<uint8_t>(id + 100));
    ASSERT_TRUE(client->sendMessage(toServer.data(), toServer.size()));
    ASSERT_TRUE(server->WaitForPackets(id, sent + 1));
    EXPECT_EQ(server->Packets(id).back(), toServer);
  }

  std::vector<std::pair<int, std::string>> ChreLines() const { return ChreLinesOf(logs); }

  // Runs the row up to its outcome and checks it; the fault is still armed.
  void ReachOutcome(const Row& row, SeqpacketServer* server, TestClient* client);
  // The row's start and then its trigger.
  void StartAndTrigger(const Row& row, SeqpacketServer* server, TestClient* client);
  // The state that the row's outcome leaves the client and the server in.
  void CheckOutcome(const Row& row, SeqpacketServer* server, TestClient* client);
  // The row's log lines, callbacks, connections and injected faults.
  void CheckRecord(const Row& row, SeqpacketServer* server);
  // With the fault cleared: the client works (again).
  void Recover(const Row& row, SeqpacketServer* server, TestClient* client);

  LogCapture logs;
  const sp<Recorder> callbacks = new Recorder;
};

void SocketClientFaultTest::ReachOutcome(const Row& row, SeqpacketServer* server,
                                         TestClient* client) {
  StartAndTrigger(row, server, client);
  if (HasFatalFailure()) return;
  CheckOutcome(row, server, client);
  if (HasFatalFailure()) return;
  CheckRecord(row, server);
}

void SocketClientFaultTest::StartAndTrigger(const Row& row, SeqpacketServer* server,
                                            TestClient* client) {
  const bool started = row.start == Start::kConnect
                           ? client->connect(server->name().c_str(), callbacks)
                           : client->connectInBackground(server->name().c_str(), callbacks);
  EXPECT_EQ(started, row.outcome != Outcome::kStartFails);
  if (started && row.start == Start::kConnect) {
    ASSERT_TRUE(server->WaitForConnections(1));
  }
  switch (row.trigger) {
    case Trigger::kNone:
      break;
    case Trigger::kServerSends:
      ASSERT_TRUE(server->Send(0, Pattern(5, 1)));
      break;
    case Trigger::kServerCloses:
      server->CloseAll();
      break;
    case Trigger::kClientSends: {
      const Packet packet = Pattern(9, 2);
      EXPECT_FALSE(client->sendMessage(packet.data(), packet.size()));
      break;
    }
  }
}

void SocketClientFaultTest::CheckOutcome(const Row& row, SeqpacketServer* server,
                                         TestClient* client) {
  switch (row.outcome) {
    case Outcome::kStartFails:
      EXPECT_FALSE(client->isConnected());
      EXPECT_EQ(callbacks->getStrongCount(), 1);  // nothing held
      // A socket that connect had opened is closed again.
      if (row.connections > 0) {
        EXPECT_TRUE(server->WaitForPeerClose(0));
      }
      break;
    case Outcome::kConnectsAfterRetries:
    case Outcome::kReconnects:
      ASSERT_TRUE(callbacks->WaitFor(
          [&](const Recorder::Events& e) { return e.connected == row.connected; }));
      EXPECT_TRUE(client->isConnected());
      ASSERT_TRUE(server->WaitForConnections(row.connections));
      // Every earlier connection was closed by the client (or by the server).
      for (size_t id = 0; row.trigger != Trigger::kServerCloses && id + 1 < row.connections; ++id) {
        EXPECT_TRUE(server->WaitForPeerClose(static_cast<int>(id)));
      }
      break;
    case Outcome::kAbandoned:
      ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.abandoned == 1; }));
      EXPECT_TRUE(WaitUntil([&] { return callbacks->getStrongCount() == 1; }));
      EXPECT_TRUE(client->isConnected());  // the socket is left open
      break;
    case Outcome::kUnaffected:
      if (row.trigger == Trigger::kServerSends) {
        ASSERT_TRUE(
            callbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 1; }));
        EXPECT_EQ(callbacks->Snapshot().messages[0], Pattern(5, 1));
      }
      EXPECT_TRUE(client->isConnected());
      break;
  }
}

void SocketClientFaultTest::CheckRecord(const Row& row, SeqpacketServer* server) {
  std::vector<std::pair<int, std::string>> expected;
  for (const LogLine& line : row.lines) {
    expected.emplace_back(line.priority, Expand(line.message, server->name(), row.error));
  }
  EXPECT_EQ(ChreLines(), expected);
  const Recorder::Events events = callbacks->Snapshot();
  EXPECT_EQ(events.connected, row.connected);
  EXPECT_EQ(events.disconnected, row.disconnected);
  EXPECT_EQ(events.abandoned, row.outcome == Outcome::kAbandoned ? 1 : 0);
  EXPECT_TRUE(server->WaitForConnections(row.connections));
  EXPECT_EQ(server->ConnectionCount(), row.connections);
  EXPECT_EQ(kova::faults::Injected(row.call), static_cast<uint64_t>(row.times));
}

void SocketClientFaultTest::Recover(const Row& row, SeqpacketServer* server, TestClient* client) {
  switch (row.outcome) {
    case Outcome::kStartFails:
      logs.Clear();
      client->disconnect();  // no receive thread: nothing to do
      EXPECT_TRUE(logs.Lines().empty());
      [[fallthrough]];
    case Outcome::kAbandoned:
      // The Part does not retry these: the next connect call does.
      ASSERT_TRUE(client->connect(server->name().c_str(), callbacks));
      ASSERT_TRUE(server->WaitForConnections(row.connections + 1));
      if (row.outcome == Outcome::kAbandoned) {
        // The socket that the ended thread had left open was closed.
        EXPECT_TRUE(server->WaitForPeerClose(static_cast<int>(row.connections) - 1));
      }
      ExpectRoundTrip(server, static_cast<int>(row.connections), client);
      break;
    case Outcome::kConnectsAfterRetries:
    case Outcome::kReconnects:
    case Outcome::kUnaffected:
      ExpectRoundTrip(server, static_cast<int>(row.connections) - 1, client);
      break;
  }
}

TEST_P(SocketClientFaultTest, CallSite) {
  const Row& row = GetParam();
  const int descriptorsBefore = OpenDescriptorCount();
  const int threadsBefore = ThreadCount();
  {
    SeqpacketServer server(kova::sim::UniqueSocketName("socket-faults"));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    FakeClock clock;
    clock.SkipWaits(FakeClock::kEveryWait);
    TestClient client(&clock);
    {
      const ScopedFault fault(row.call, FaultOf(row));
      ReachOutcome(row, &server, &client);
    }
    if (HasFatalFailure()) return;
    Recover(row, &server, &client);
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(callbacks->getStrongCount(), 1);
  }
  // Bounded: a joined thread may still be listed for a moment.
  EXPECT_TRUE(WaitUntil([&] {
    return OpenDescriptorCount() == descriptorsBefore && ThreadCount() == threadsBefore;
  }));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, SocketClientFaultTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// --- The receive thread ----------------------------------------------------

class SocketClientReceiveThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_RESERVED_SOCKETS();
    ASSERT_TRUE(kova::faults::Interposing());
  }
  void TearDown() override { kova::faults::DisarmAll(); }

  LogCapture logs;
};

// The socket is watched for readability with the wake-up flag, so that the
// device stays awake while a packet is pending.
TEST_F(SocketClientReceiveThreadTest, RegistrationAsksForWakeUps) {
  SeqpacketServer server(kova::sim::UniqueSocketName("socket-epoll"));
  ASSERT_TRUE(server.Start());
  const sp<Recorder> callbacks = new Recorder;
  TestClient client;
  const uint64_t registrations = kova::faults::Calls(Call::kEpollCtl);
  ASSERT_TRUE(client.connect(server.name().c_str(), callbacks));
  ASSERT_TRUE(server.WaitForConnections(1));
  // A delivered packet shows that the registration was made.
  ASSERT_TRUE(server.Send(0, Pattern(4, 3)));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 1; }));
  EXPECT_EQ(kova::faults::Calls(Call::kEpollCtl), registrations + 1);
  EXPECT_EQ(kova::faults::LastEpollCtlEvents(), static_cast<uint32_t>(EPOLLIN | EPOLLWAKEUP));
  client.disconnect();
}

// A daemon that drops every client after its first request, while the
// receive thread's socket, connect, wait, receive and close calls fail at
// random: every failure leads back to a new connection, nothing is left
// behind, and the client goes on once the faults stop.
TEST_F(SocketClientReceiveThreadTest, ReconnectsThroughRandomFaultsAndLeaksNothing) {
  const int descriptorsBefore = OpenDescriptorCount();
  const int threadsBefore = ThreadCount();
  {
    SeqpacketServer server(kova::sim::UniqueSocketName("socket-mixed"));
    ASSERT_TRUE(server.Start());
    server.CloseAfterPackets(1);
    FakeClock clock;
    clock.SkipWaits(FakeClock::kEveryWait);
    TestClient client(&clock);
    const sp<Recorder> callbacks = new Recorder;
    callbacks->onConnect = [&] {
      const Packet request = Pattern(16, 4);
      client.sendMessage(request.data(), request.size());
    };
    const std::pair<Call, int> faults[] = {{Call::kSocket, EMFILE},
                                           {Call::kConnect, ECONNREFUSED},
                                           {Call::kEpollWait, ENOMEM},
                                           {Call::kRecv, ECONNRESET},
                                           {Call::kClose, EIO}};
    uint64_t seed = 1;
    for (const auto& [call, error] : faults) {
      Fault fault;
      fault.error = error;
      fault.times = Fault::kForever;
      fault.probability = 0.25;
      fault.seed = seed++;
      fault.threadNamePrefixes = {kReceiveThread};
      kova::faults::Arm(call, fault);
    }
    ASSERT_TRUE(client.connectInBackground(server.name().c_str(), callbacks));
    const bool cycled = server.WaitForConnections(60, kWait);
    uint64_t injected = 0;
    for (const auto& entry : faults) injected += kova::faults::Injected(entry.first);
    kova::faults::DisarmAll();
    ASSERT_TRUE(cycled);
    EXPECT_GT(injected, 0u);

    // Without faults: each new connection sends its request again.
    const size_t connections = server.ConnectionCount();
    ASSERT_TRUE(server.WaitForConnections(connections + 3, kWait));
    ASSERT_TRUE(server.WaitForPackets(static_cast<int>(connections + 1), 1));
    EXPECT_EQ(server.Packets(static_cast<int>(connections + 1)),
              std::vector<Packet>{Pattern(16, 4)});
    client.disconnect();
    const Recorder::Events events = callbacks->Snapshot();
    EXPECT_EQ(events.abandoned, 0);
    EXPECT_GE(events.connected, 60);
    EXPECT_EQ(callbacks->getStrongCount(), 1);
  }
  EXPECT_TRUE(WaitUntil([&] {
    return OpenDescriptorCount() == descriptorsBefore && ThreadCount() == threadsBefore;
  }));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

// --- Stopping ----------------------------------------------------------------

// A shutdown that fails in disconnect() is logged and the stop goes on: the
// receive thread, which that shutdown would have woken, ends once the peer
// hangs up, and being stopped it calls neither onDisconnected nor
// onConnectionAbandoned.
TEST_F(SocketClientReceiveThreadTest, FailedShutdownIsLoggedAndTheStopGoesOn) {
  const int descriptorsBefore = OpenDescriptorCount();
  const int threadsBefore = ThreadCount();
  const std::string failed =
      "Couldn't shut down socket: " + ErrnoText(ENOTCONN) + " (" + std::to_string(ENOTCONN) + ")\n";
  {
    SeqpacketServer server(kova::sim::UniqueSocketName("socket-shutdown"));
    ASSERT_TRUE(server.Start());
    const sp<Recorder> callbacks = new Recorder;
    TestClient client;
    ASSERT_TRUE(client.connect(server.name().c_str(), callbacks));
    ASSERT_TRUE(server.WaitForConnections(1));
    Fault fault;
    fault.error = ENOTCONN;
    fault.thread = kova::faults::ThisThread();
    const ScopedFault failing(Call::kShutdown, fault);
    // Hangs up once the failure is logged (or when the wait for it gives up).
    std::thread peer([&] {
      logs.WaitForLine(ANDROID_LOG_ERROR, kChreTag, failed);
      server.CloseAll();
    });
    client.disconnect();
    peer.join();
    EXPECT_EQ(kova::faults::Injected(Call::kShutdown), 1u);
    EXPECT_EQ(ChreLinesOf(logs), (std::vector<std::pair<int, std::string>>{
                                     {kE, failed}, {kD, "Waiting for RX thread to exit"}}));
    EXPECT_FALSE(client.isConnected());
    const Recorder::Events events = callbacks->Snapshot();
    EXPECT_EQ(events.disconnected, 0);
    EXPECT_EQ(events.abandoned, 0);
    EXPECT_EQ(callbacks->getStrongCount(), 1);
  }
  EXPECT_TRUE(WaitUntil([&] {
    return OpenDescriptorCount() == descriptorsBefore && ThreadCount() == threadsBefore;
  }));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace
