// SocketClient against a real sequenced-packet server: connecting, receiving,
// sending, the reconnection back-off (through its test seam), stopping, and
// the descriptor's lifetime while senders and the receive thread race.
#include "chre/socket_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chre/host_log.h"
#include "sim/private_namespace.h"
#include "sim/seqpacket_server.h"
#include "tests/chre/socket_client_test_support.h"
#include "tests/chre/stream_capture.h"
#include "tests/support/descriptors.h"
#include "tests/support/errno_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/reserved_sockets.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using android::sp;
using android::chre::SocketClient;
using kova::sim::SeqpacketServer;
using kova::test::kChreTag;
using kova::test::LogCapture;
using kova::test::WaitUntil;
using Packet = std::vector<uint8_t>;
using namespace std::chrono_literals;

using kova::test::ErrnoText;
using kova::test::FakeClock;
using kova::test::OpenDescriptorCount;
using kova::test::SleepingSyscall;
using kova::test::chre_socket::Delays;
using kova::test::chre_socket::kWait;
using kova::test::chre_socket::Pattern;
using kova::test::chre_socket::Recorder;
using kova::test::chre_socket::TestClient;

std::string ConnectError(const std::string& name) {
  return "Couldn't connect client socket to '" + name + "': " + ErrnoText(ENOENT);
}

class SocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override { KOVA_REQUIRE_RESERVED_SOCKETS(); }

  // A started server; fails the test if it cannot listen.
  std::unique_ptr<SeqpacketServer> StartServer(const std::string& serverName) {
    auto server = std::make_unique<SeqpacketServer>(serverName);
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    return server;
  }

  size_t Count(int priority, const std::string& message) const {
    return logs.Count(priority, kChreTag, message);
  }

  LogCapture logs;
  const std::string name = kova::sim::UniqueSocketName("socket-client");
  const sp<Recorder> callbacks = new Recorder;
};

// --- Connecting -------------------------------------------------------------

TEST_F(SocketClientTest, ConnectToMissingSocketFailsAtOnceWithTheName) {
  TestClient client;
  EXPECT_FALSE(client.connect(name.c_str(), callbacks));
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, ConnectError(name)), 1u);
  EXPECT_EQ(callbacks->getStrongCount(), 1);  // nothing held after a failed connect

  logs.Clear();
  client.disconnect();  // no receive thread was started
  EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(SocketClientTest, ConnectRefusesBadArguments) {
  struct Case {
    size_t nameLength;
    bool withCallbacks;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {63, true, ""},
      {64, true, "Socket name length parameter is too long (64, max 64)"},
      {100, true, "Socket name length parameter is too long (100, max 64)"},
      {20, false, "Callbacks parameter must be provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name length " + std::to_string(c.nameLength));
    std::string longName = kova::sim::UniqueSocketName("n");
    longName.resize(c.nameLength, 'x');
    // A server where the path fits, to show that nothing reaches it.
    std::unique_ptr<SeqpacketServer> server;
    if (c.nameLength <= 64) server = StartServer(longName);
    TestClient client;
    logs.Clear();
    const bool connected = client.connect(longName.c_str(), c.withCallbacks ? callbacks : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(connected);
      EXPECT_TRUE(server->WaitForConnections(1));
    } else {
      EXPECT_FALSE(connected);
      EXPECT_EQ(logs.Messages(kChreTag), std::vector<std::string>{c.error});
      if (server != nullptr) {
        EXPECT_EQ(server->ConnectionCount(), 0u);
      }
      EXPECT_EQ(callbacks->getStrongCount(), 1);
    }
    client.disconnect();
  }
}

TEST_F(SocketClientTest, ConnectReceivesAndSendsAndHoldsCallbacksUntilDisconnect) {
  auto server = StartServer(name);
  TestClient client;
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(callbacks->getStrongCount(), 2);
  ASSERT_TRUE(server->WaitForConnections(1));

  const Packet toClient = Pattern(100, 1);
  ASSERT_TRUE(server->Send(0, toClient));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 1; }));
  EXPECT_EQ(callbacks->Snapshot().messages[0], toClient);

  const Packet toServer = Pattern(3000, 2);
  EXPECT_TRUE(client.sendMessage(toServer.data(), toServer.size()));
  ASSERT_TRUE(server->WaitForPackets(0, 1));
  EXPECT_EQ(server->Packets(0)[0], toServer);

  client.disconnect();
  EXPECT_FALSE(client.isConnected());
  EXPECT_TRUE(server->WaitForPeerClose(0));
  EXPECT_EQ(callbacks->getStrongCount(), 1);
  EXPECT_EQ(Count(ANDROID_LOG_DEBUG, "Waiting for RX thread to exit"), 1u);
  const Recorder::Events events = callbacks->Snapshot();
  EXPECT_EQ(events.connected, 0);  // connect's own connection is not announced
  EXPECT_EQ(events.disconnected, 0);
  EXPECT_EQ(events.abandoned, 0);
}

TEST_F(SocketClientTest, BackgroundConnectAnnouncesTheConnectionNoEarlierThanTheFirstDelay) {
  auto server = StartServer(name);
  TestClient client;
  std::promise<std::string> threadName;
  callbacks->onConnect = [&] {
    // What a nanoapp client does first: ask the daemon for something.
    const Packet request = Pattern(12, 3);
    client.sendMessage(request.data(), request.size());
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName.set_value(name);
  };
  std::future<std::string> receiveThreadName = threadName.get_future();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.connectInBackground(name.c_str(), callbacks));
  EXPECT_EQ(callbacks->getStrongCount(), 2);
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.connected == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // Thread listings (/proc/PID/task/TID/comm) show the receive thread by name.
  ASSERT_EQ(receiveThreadName.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(receiveThreadName.get(), "chre_socket_rx");
  EXPECT_EQ(Count(ANDROID_LOG_DEBUG, "Successfully (re)connected"), 1u);
  ASSERT_TRUE(server->WaitForPackets(0, 1));
  EXPECT_EQ(server->Packets(0)[0], Pattern(12, 3));
}

TEST_F(SocketClientTest, SecondConnectStopsTheFirstReceiveThread) {
  const std::string otherName = kova::sim::UniqueSocketName("socket-client");
  auto first = StartServer(name);
  auto second = StartServer(otherName);
  const sp<Recorder> otherCallbacks = new Recorder;
  TestClient client;
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(first->WaitForConnections(1));

  ASSERT_TRUE(client.connect(otherName.c_str(), otherCallbacks));
  EXPECT_EQ(Count(ANDROID_LOG_WARN, "Re-connecting socket with implicit disconnect"), 1u);
  EXPECT_EQ(Count(ANDROID_LOG_DEBUG, "Waiting for RX thread to exit"), 1u);
  EXPECT_TRUE(first->WaitForPeerClose(0));
  EXPECT_EQ(callbacks->getStrongCount(), 1);
  EXPECT_EQ(otherCallbacks->getStrongCount(), 2);

  ASSERT_TRUE(second->WaitForConnections(1));
  ASSERT_TRUE(second->Send(0, Pattern(10, 4)));
  ASSERT_TRUE(
      otherCallbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 1; }));
  EXPECT_TRUE(callbacks->Snapshot().messages.empty());
  EXPECT_EQ(callbacks->Snapshot().disconnected, 0);
}

// --- Receiving --------------------------------------------------------------

TEST_F(SocketClientTest, PacketsLongerThanTheBufferArriveCut) {
  auto server = StartServer(name);
  TestClient client;
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));
  const Packet exact = Pattern(32768, 5);
  const Packet tooLong = Pattern(40000, 6);
  const Packet small = Pattern(3, 7);
  ASSERT_TRUE(server->Send(0, exact));
  ASSERT_TRUE(server->Send(0, tooLong));
  ASSERT_TRUE(server->Send(0, small));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 3; }));
  const std::vector<Packet> messages = callbacks->Snapshot().messages;
  EXPECT_EQ(messages[0], exact);
  EXPECT_EQ(messages[1], Packet(tooLong.begin(), tooLong.begin() + 32768));
  EXPECT_EQ(messages[2], small);  // the cut-off rest does not leak into the next packet
}

TEST_F(SocketClientTest, PeerCloseCallsOnDisconnectedOnceThenReconnects) {
  auto server = StartServer(name);
  FakeClock clock;
  TestClient client(&clock);
  std::atomic<int> connectedDuringDisconnect{-1};
  callbacks->onDisconnect = [&] { connectedDuringDisconnect = client.isConnected() ? 1 : 0; };
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));

  server->StopListening();  // keep the client from coming back at once
  server->CloseAll();
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.disconnected == 1; }));
  EXPECT_EQ(connectedDuringDisconnect, 1);  // the old descriptor was still set
  EXPECT_EQ(Count(ANDROID_LOG_INFO, "Socket disconnected on remote end"), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !client.isConnected(); }));
  ASSERT_TRUE(clock.WaitForWaits(1));
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(callbacks->Snapshot().connected, 0);

  ASSERT_TRUE(server->Start());
  clock.Advance(std::chrono::milliseconds(SocketClient::kInitialBackoffMs));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.connected == 1; }));
  EXPECT_TRUE(client.isConnected());
  ASSERT_TRUE(server->WaitForConnections(2));
  ASSERT_TRUE(server->Send(1, Pattern(8, 8)));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 1; }));
  const Recorder::Events events = callbacks->Snapshot();
  EXPECT_EQ(events.disconnected, 1);
  EXPECT_EQ(events.abandoned, 0);
}

TEST_F(SocketClientTest, EveryReconnectionIsAnnouncedAndLeaksNothing) {
  const int descriptorsBefore = OpenDescriptorCount();
  {
    auto server = StartServer(name);
    server->CloseAfterPackets(1);  // a daemon that drops each client after its first request
    FakeClock clock;
    clock.SkipWaits(FakeClock::kEveryWait);
    TestClient client(&clock);
    callbacks->onConnect = [&] {
      const Packet request = Pattern(16, 14);
      client.sendMessage(request.data(), request.size());
    };
    ASSERT_TRUE(client.connectInBackground(name.c_str(), callbacks));
    ASSERT_TRUE(server->WaitForPackets(4, 1));  // the fifth connection's request
    client.disconnect();
    for (int id = 0; id < 5; ++id)
      EXPECT_EQ(server->Packets(id), std::vector<Packet>{Pattern(16, 14)});
    const Recorder::Events events = callbacks->Snapshot();
    // Each drop is seen once; a disconnect in the middle of the last cycle may hide its drop.
    EXPECT_GE(events.disconnected, events.connected - 1);
    EXPECT_LE(events.disconnected, events.connected);
    EXPECT_EQ(events.abandoned, 0);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// Every failed attempt closes the socket that it opened, on the calling
// thread and in the receive thread's back-off alike.
TEST_F(SocketClientTest, FailedAttemptsLeaveNoDescriptorBehind) {
  constexpr int kAttempts = 100;
  const int descriptorsBefore = OpenDescriptorCount();
  TestClient client;
  for (int i = 0; i < kAttempts; ++i) ASSERT_FALSE(client.connect(name.c_str(), callbacks));
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, ConnectError(name)), static_cast<size_t>(kAttempts));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);

  // The background attempts fail, then a wait that only the disconnect ends.
  FakeClock clock;
  clock.SkipWaits(kAttempts);
  TestClient background(&clock);
  ASSERT_TRUE(background.connectInBackground(name.c_str(), callbacks));
  ASSERT_TRUE(clock.WaitForWaits(kAttempts + 1));  // attempt kAttempts has returned
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  background.disconnect();
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST_F(SocketClientTest, CallbacksCannotConnectOrDisconnectButCanSend) {
  auto server = StartServer(name);
  TestClient client;
  std::atomic<bool> connectResult{true};
  std::atomic<bool> backgroundResult{true};
  callbacks->onMessage = [&](const Packet& packet) {
    if (packet[0] != 1) return;
    connectResult = client.connect(name.c_str(), callbacks);
    backgroundResult = client.connectInBackground(name.c_str(), callbacks);
    client.disconnect();
    client.sendMessage(packet.data(), packet.size());  // echo
  };
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));
  ASSERT_TRUE(server->Send(0, Packet{1, 2, 3}));
  ASSERT_TRUE(server->WaitForPackets(0, 1));
  EXPECT_EQ(server->Packets(0)[0], (Packet{1, 2, 3}));
  EXPECT_FALSE(connectResult);
  EXPECT_FALSE(backgroundResult);
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Can't attempt to connect from a receive thread callback"),
            2u);
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "disconnect() can't be called from a receive thread callback"),
            1u);

  // Nothing changed: the same connection still delivers.
  ASSERT_TRUE(server->Send(0, Packet{2}));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.messages.size() == 2; }));
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(server->ConnectionCount(), 1u);
}

// --- Back-off ---------------------------------------------------------------

TEST_F(SocketClientTest, BackoffScheduleTable) {
  struct Row {
    int firstAttempt;
    int lastAttempt;
    int delayMs;  // waited before each of these attempts
  };
  const Row rows[] = {
      {1, 41, 250}, {42, 42, 500}, {43, 43, 1000}, {44, 44, 2000}, {45, 2500, 4000}};
  int delayMs = SocketClient::kInitialBackoffMs;
  long long totalMs = 0;
  int attempt = 1;
  for (const Row& row : rows) {
    for (; attempt <= row.lastAttempt; ++attempt) {
      ASSERT_EQ(delayMs, row.delayMs) << "attempt " << attempt;
      totalMs += delayMs;
      delayMs = SocketClient::nextBackoffDelayMs(attempt, delayMs);
    }
  }
  EXPECT_EQ(attempt - 1, SocketClient::kMaxConnectAttempts);
  // About 2 hours 44 minutes of failures before giving up.
  EXPECT_EQ(totalMs, 9837750);
}

TEST_F(SocketClientTest, BackgroundAttemptsAreSilentUntilTheDelayGrows) {
  // 46 attempts, then a wait that only a disconnect ends.
  FakeClock clock;
  clock.SkipWaits(46);
  TestClient client(&clock);
  ASSERT_TRUE(client.connectInBackground(name.c_str(), callbacks));
  ASSERT_TRUE(clock.WaitForWaits(47));
  client.disconnect();

  std::vector<int> expectedDelays(41, 250);
  for (int delay : {500, 1000, 2000, 4000, 4000, 4000}) expectedDelays.push_back(delay);
  EXPECT_EQ(Delays(clock), expectedDelays);

  // Attempts 1 to 41 log nothing; each later one logs its error and the next delay.
  const std::string error = ConnectError(name);
  const std::vector<std::string> expectedLines = {error,
                                                  "Failed to (re)connect, next try in 1000 ms",
                                                  error,
                                                  "Failed to (re)connect, next try in 2000 ms",
                                                  error,
                                                  "Failed to (re)connect, next try in 4000 ms",
                                                  error,
                                                  "Failed to (re)connect, next try in 4000 ms",
                                                  error,
                                                  "Failed to (re)connect, next try in 4000 ms",
                                                  "Waiting for RX thread to exit"};
  EXPECT_EQ(logs.Messages(kChreTag), expectedLines);
  EXPECT_EQ(Count(ANDROID_LOG_WARN, "Failed to (re)connect, next try in 4000 ms"), 3u);
  const Recorder::Events events = callbacks->Snapshot();
  EXPECT_EQ(events.abandoned, 0);
  EXPECT_EQ(events.disconnected, 0);
  EXPECT_EQ(callbacks->getStrongCount(), 1);
}

TEST_F(SocketClientTest, DisconnectEndsTheBackoffWaitAtOnce) {
  FakeClock clock;  // never moved: only the disconnect ends the wait
  TestClient client(&clock);
  ASSERT_TRUE(client.connectInBackground(name.c_str(), callbacks));
  ASSERT_TRUE(clock.WaitForWaits(1));
  auto stopped = std::async(std::launch::async, [&] { client.disconnect(); });
  EXPECT_EQ(stopped.wait_for(kWait), std::future_status::ready);
  stopped.get();
  const Recorder::Events events = callbacks->Snapshot();
  EXPECT_EQ(events.disconnected, 0);
  EXPECT_EQ(events.abandoned, 0);
  EXPECT_EQ(callbacks->getStrongCount(), 1);
  EXPECT_EQ(logs.Messages(kChreTag), std::vector<std::string>{"Waiting for RX thread to exit"});

  // Stopped for good: a server that appears now is not reached.
  auto server = StartServer(name);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST_F(SocketClientTest, GivesUpAfter2500AttemptsAndDropsTheCallbacks) {
  FakeClock clock;
  clock.SkipWaits(FakeClock::kEveryWait);
  TestClient client(&clock);
  ASSERT_TRUE(client.connectInBackground(name.c_str(), callbacks));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.abandoned == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return callbacks->getStrongCount() == 1; }));
  EXPECT_EQ(clock.Waits().size(), 2500u);
  // Attempts 42 to 2500 are the loud ones.
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, ConnectError(name)), 2459u);
  EXPECT_EQ(Count(ANDROID_LOG_WARN, "Failed to (re)connect, next try in 4000 ms"), 2457u);
  // Each loud attempt logs its error and its warning, and nothing follows the
  // last one: the thread ends without a connection to watch.
  const std::vector<std::string> messages = logs.Messages(kChreTag);
  EXPECT_EQ(messages.size(), 2 * 2459u);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Failed to (re)connect, next try in 4000 ms");
  EXPECT_EQ(callbacks->Snapshot().connected, 0);
  EXPECT_FALSE(client.isConnected());

  // The ended thread is still attached until a disconnect joins it.
  logs.Clear();
  client.disconnect();
  EXPECT_EQ(logs.Messages(kChreTag), std::vector<std::string>{"Waiting for RX thread to exit"});
  EXPECT_EQ(callbacks->Snapshot().disconnected, 0);
}

// A client that is its own callbacks, as the nanoapp clients are: its receive
// thread holds the last reference once the owner lets go.
class SelfOwnedClient : public TestClient, public SocketClient::ICallbacks {
 public:
  struct Destruction {
    std::mutex mu;
    std::condition_variable done;
    bool destroyed = false;
    std::thread::id thread;
  };

  SelfOwnedClient(FakeClock* clock, Destruction* destruction)
      : TestClient(clock), destruction_(destruction) {}
  ~SelfOwnedClient() override {
    std::lock_guard<std::mutex> lock(destruction_->mu);
    destruction_->destroyed = true;
    destruction_->thread = std::this_thread::get_id();
    destruction_->done.notify_all();
  }
  void onMessageReceived(const void*, size_t) override {}
  void onConnected() override {}

 private:
  Destruction* const destruction_;
};

TEST_F(SocketClientTest, SelfOwnedClientIsDestroyedWhenItsReceiveThreadGivesUp) {
  FakeClock clock;
  SelfOwnedClient::Destruction destruction;
  sp<SelfOwnedClient> client = new SelfOwnedClient(&clock, &destruction);
  ASSERT_TRUE(client->connectInBackground(name.c_str(), client));
  client.clear();
  ASSERT_TRUE(clock.WaitForWaits(1));
  {
    std::lock_guard<std::mutex> lock(destruction.mu);
    EXPECT_FALSE(destruction.destroyed);  // the receive thread keeps it alive
  }
  // Now it gives up after 2500 attempts, the later waits skipped.
  clock.SkipWaits(FakeClock::kEveryWait);
  clock.Advance(std::chrono::milliseconds(SocketClient::kInitialBackoffMs));
  std::unique_lock<std::mutex> lock(destruction.mu);
  ASSERT_TRUE(destruction.done.wait_for(lock, kWait, [&] { return destruction.destroyed; }));
  EXPECT_NE(destruction.thread, std::this_thread::get_id());
}

// --- Sending ----------------------------------------------------------------

TEST_F(SocketClientTest, SendWithoutAConnectionFails) {
  TestClient client;
  const Packet packet = Pattern(10, 9);
  EXPECT_FALSE(client.sendMessage(packet.data(), packet.size()));
  EXPECT_EQ(
      logs.Messages(kChreTag),
      std::vector<std::string>{"Tried sending a message, but don't have a valid socket handle"});
}

// The stream copies of the host log: errors on standard error, warnings,
// information and debug lines on standard output, each prefixed with the
// logging operation's name and source line.
TEST_F(SocketClientTest, LogLinesReachTheStreamOfTheirPriority) {
  auto server = StartServer(name);
  FakeClock clock;
  clock.SkipWaits(FakeClock::kEveryWait);
  TestClient client(&clock);
  const std::string missing = kova::sim::UniqueSocketName("socket-client");
  const Packet packet = Pattern(10, 15);
  kova::test::StreamCapture out(stdout);
  kova::test::StreamCapture err(stderr);
  const bool missingConnected = client.connect(missing.c_str(), callbacks);         // error
  const bool sentWithoutSocket = client.sendMessage(packet.data(), packet.size());  // warning
  const bool connected = client.connect(name.c_str(), callbacks);
  const bool accepted = server->WaitForConnections(1);
  server->CloseAll();  // info, then debug once reconnected
  const bool reconnected =
      callbacks->WaitFor([](const Recorder::Events& e) { return e.connected == 1; });
  client.disconnect();  // debug
  const std::string errText = err.Finish();
  const std::string outText = out.Finish();

  EXPECT_FALSE(missingConnected);
  EXPECT_FALSE(sentWithoutSocket);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(reconnected);
  EXPECT_EQ(kova::test::HostLogStreamLines(errText),
            std::vector<std::string>{"tryConnect:#: " + ConnectError(missing)});
  EXPECT_EQ(kova::test::HostLogStreamLines(outText),
            (std::vector<std::string>{
                "sendMessage:#: Tried sending a message, but don't have a valid socket handle",
                "receiveThread:#: Socket disconnected on remote end",
                "reconnect:#: Successfully (re)connected",
                "disconnect:#: Waiting for RX thread to exit"}));
}

TEST_F(SocketClientTest, EmptyPacketIsNotSent) {
  // The peer would read an empty packet as the end of the connection.
  auto server = StartServer(name);
  TestClient client;
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));
  EXPECT_FALSE(client.sendMessage("", 0));
  EXPECT_EQ(Count(ANDROID_LOG_WARN, "Refusing to send an empty packet"), 1u);
  const Packet packet = Pattern(4, 10);
  ASSERT_TRUE(client.sendMessage(packet.data(), packet.size()));
  ASSERT_TRUE(server->WaitForPackets(0, 1));
  EXPECT_EQ(server->Packets(0), std::vector<Packet>{packet});
  EXPECT_FALSE(server->PeerClosed(0));
}

TEST_F(SocketClientTest, SendToAClosedPeerFailsWithBrokenPipe) {
  auto server = StartServer(name);
  FakeClock clock;  // never moved: no reconnection during the test
  TestClient client(&clock);
  std::atomic<bool> sent{true};
  callbacks->onDisconnect = [&] {
    const Packet packet = Pattern(20, 11);
    sent = client.sendMessage(packet.data(), packet.size());
  };
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));
  server->CloseAll();
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.disconnected == 1; }));
  EXPECT_FALSE(sent);
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Failed to send 20 bytes of data: " + ErrnoText(EPIPE)), 1u);
}

TEST_F(SocketClientTest, SendsFromSeveralThreadsArriveWholeAndInOrder) {
  auto server = StartServer(name);
  TestClient client;
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  auto message = [](int thread, int sequence) {
    Packet packet = Pattern(3 + static_cast<size_t>((sequence * 37 + thread * 11) % 4000),
                            static_cast<uint8_t>(sequence));
    packet[0] = static_cast<uint8_t>(thread);
    packet[1] = static_cast<uint8_t>(sequence & 0xff);
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    return packet;
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int s = 0; s < kPerThread; ++s) {
        const Packet packet = message(t, s);
        if (!client.sendMessage(packet.data(), packet.size())) ++failures;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(server->WaitForPackets(0, kThreads * kPerThread));
  int next[kThreads] = {};
  for (const Packet& packet : server->Packets(0)) {
    ASSERT_GE(packet.size(), 3u);
    ASSERT_LT(packet[0], kThreads);
    const int thread = packet[0];
    const int sequence = packet[1] | (packet[2] << 8);
    ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
    ASSERT_EQ(packet, message(thread, sequence));
    ++next[thread];
  }
}

// --- The descriptor's lifetime ---------------------------------------------

TEST_F(SocketClientTest, DisconnectWakesASenderBlockedOnAFullBuffer) {
  auto server = StartServer(name);
  server->SetReading(false);  // the client's send buffer fills
  TestClient client;
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));

  std::atomic<pid_t> senderTid{0};
  std::atomic<int> sentBeforeFailure{0};
  std::thread sender([&] {
    senderTid = static_cast<pid_t>(syscall(SYS_gettid));
    const Packet packet = Pattern(32768, 12);
    while (client.sendMessage(packet.data(), packet.size())) ++sentBeforeFailure;
  });
  // Wait until the sender sleeps in sendto() on a full buffer.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return senderTid != 0 && sentBeforeFailure > 0 && SleepingSyscall(senderTid) == SYS_sendto;
      },
      kWait));
  client.disconnect();
  sender.join();
  // Woken by the shutdown (EPIPE), not by the send time-out (EAGAIN).
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Failed to send 32768 bytes of data: " + ErrnoText(EPIPE)),
            1u);
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Failed to send 32768 bytes of data: " + ErrnoText(EAGAIN)),
            0u);
  EXPECT_FALSE(client.isConnected());
}

// A sender holds the descriptor it has read (stopped in the test seam just
// before its send) while the server drops the connection and the test takes
// the lowest free descriptor numbers for sockets of its own. The receive
// thread must not close the descriptor under the sender, so the send cannot
// reach one of those sockets.
TEST_F(SocketClientTest, SocketIsNotClosedWhileASenderHoldsIt) {
  auto server = StartServer(name);
  FakeClock clock;  // never moved: no reconnection during the test
  std::mutex mu;
  std::condition_variable changed;
  int heldFd = -1;       // guarded by mu
  bool proceed = false;  // guarded by mu
  TestClient::TestHooks hooks;
  hooks.beforeSend = [&](int fd) {
    std::unique_lock<std::mutex> lock(mu);
    heldFd = fd;
    changed.notify_all();
    changed.wait(lock, [&] { return proceed; });
  };
  TestClient client(std::move(hooks), &clock);
  std::atomic<pid_t> rxTid{0};
  callbacks->onDisconnect = [&] { rxTid = static_cast<pid_t>(syscall(SYS_gettid)); };
  ASSERT_TRUE(client.connect(name.c_str(), callbacks));
  ASSERT_TRUE(server->WaitForConnections(1));

  std::atomic<bool> sent{true};
  std::thread sender([&] {
    const Packet packet = Pattern(64, 13);
    sent = client.sendMessage(packet.data(), packet.size());
  });
  int fd;
  struct stat held = {};
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return heldFd != -1; }));
    fd = heldFd;
  }
  ASSERT_EQ(fstat(fd, &held), 0);

  server->CloseAll();
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.disconnected == 1; }));
  // The receive thread either closed the socket (it is then in its back-off)
  // or waits for the sender.
  ASSERT_TRUE(
      WaitUntil([&] { return !clock.Waits().empty() || SleepingSyscall(rxTid) == SYS_futex; }));
  EXPECT_TRUE(clock.Waits().empty());
  struct stat now = {};
  EXPECT_EQ(fstat(fd, &now), 0);
  EXPECT_EQ(now.st_ino, held.st_ino);  // still the client's socket

  std::vector<int> decoys;
  for (int i = 0; i < 8; ++i) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    decoys.push_back(pair[0]);
    decoys.push_back(pair[1]);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    proceed = true;
  }
  changed.notify_all();
  sender.join();
  EXPECT_FALSE(sent);  // the socket was shut down under the send
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Failed to send 64 bytes of data: " + ErrnoText(EPIPE)), 1u);
  int strayPackets = 0;
  for (int decoy : decoys) {
    char byte;
    if (recv(decoy, &byte, 1, MSG_DONTWAIT) >= 0) ++strayPackets;
  }
  for (int decoy : decoys) close(decoy);
  EXPECT_EQ(strayPackets, 0);

  // Once the sender let go, the close goes ahead.
  EXPECT_TRUE(clock.WaitForWaits(1));
  EXPECT_FALSE(client.isConnected());
  client.disconnect();
}

// A receive thread that cannot create its epoll instance ends with the socket
// still open; disconnect() then closes it.
TEST_F(SocketClientTest, EpollFailureAbandonsAndDisconnectClosesTheSocket) {
  // A bare listener: the connection completes in its backlog without accept.
  const std::string path = kova::sim::ReservedSocketPath(name);
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  // Between the connection and the epoll instance: no descriptor number left.
  callbacks->onConnect = [&] {
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest);
    rlimit limit = original;
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  callbacks->onAbandon = [&] { setrlimit(RLIMIT_NOFILE, &original); };
  FakeClock clock;
  clock.SkipWaits(FakeClock::kEveryWait);
  TestClient client(&clock);
  ASSERT_TRUE(client.connectInBackground(name.c_str(), callbacks));
  ASSERT_TRUE(callbacks->WaitFor([](const Recorder::Events& e) { return e.abandoned == 1; }));
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Error creating epoll fd: " + ErrnoText(EMFILE) + " (24)\n"),
            1u);
  EXPECT_TRUE(client.isConnected());  // the socket is left open

  client.disconnect();
  EXPECT_FALSE(client.isConnected());
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  char byte;
  EXPECT_EQ(recv(accepted, &byte, 1, 0), 0);  // the client's end was closed
  close(accepted);
  close(listener);
  unlink(path.c_str());
}

}  // namespace
