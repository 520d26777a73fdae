// NanoappClient's own system calls made to fail, one table row per call
// site: the receive thread that ConnectSocket starts, the disconnect thread,
// and the send of the NanoappListRequest. For each: what the client does, the
// line it logs, that it keeps no reference to itself (it is destroyed when its
// handle goes), that no thread is left behind, and that it recovers once the
// fault has cleared.
//
// On the socket path (no HAL is declared), after the HAL client's background
// connection has finished, so that the HAL client answers every client at
// once on its own thread and ConnectSocket runs there. The background
// connection that cannot be started is in hub_mux_dropped_request_test.cc
// (the HAL client answers false at once, as for a dropped request), the
// entry point's call sites in kova_nanoapp_clients_thread_test.cc.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/faults/faults.h"
#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using faults::Call;
using faults::Fault;
using faults::ScopedFault;

constexpr uint64_t kNanoappId = 0x5A656E7472005201;
constexpr uint64_t kOtherNanoappId = 0x5A656E7472005202;
constexpr char16_t kEndpoint = 81;
constexpr char kReceiveThreadName[] = "chre_socket_rx";

class NanoappClientFaultTest;

// One call site. The fault is armed while `create` runs and until `faulted`
// has checked its outcome; `recover` runs once it has cleared.
struct FaultRow {
  const char* name;
  Call call;
  int error;
  // The thread whose calls fail: the receive thread (by name), or, when
  // null, the test's own.
  const char* threadName;
  // What the daemon lists.
  std::vector<uint64_t> listed;
  // Whether the client's create() gives a client.
  bool created;
  // The line logged, by its start.
  const char* logLine;
  void (*faulted)(NanoappClientFaultTest& test, TestNanoappClient* client);
  void (*recover)(NanoappClientFaultTest& test, android::sp<TestNanoappClient>* client);
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class NanoappClientFaultTest : public SocketPathTest,
                               public ::testing::WithParamInterface<FaultRow> {
 protected:
  void SetUp() override {
    SocketPathTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(faults::Interposing());
    ASSERT_TRUE(FinishHalBackgroundConnection());
  }

  Fault FaultOf(const FaultRow& row) const {
    Fault fault;
    fault.error = row.error;
    if (row.threadName != nullptr) {
      fault.threadNamePrefixes = {row.threadName};
    } else {
      fault.thread = faults::ThisThread();
    }
    return fault;
  }

  bool WaitForLineStarting(const std::string& start) const {
    return logs_.WaitFor(
        [&](const std::vector<LogLine>& lines) {
          for (const LogLine& line : lines) {
            if (line.tag == kKovaTag && line.priority == ANDROID_LOG_ERROR &&
                line.message.compare(0, start.size(), start) == 0) {
              return true;
            }
          }
          return false;
        },
        kClientWait);
  }

 public:
  // For the rows.
  sim::FakeChreDaemon& daemon() { return *daemon_; }
  LogCapture& logs() { return logs_; }
  using SocketPathTest::Keep;
  android::sp<TestNanoappClient> Connect(std::shared_ptr<ClientRecord> record) {
    return TestNanoappClient::Create(kNanoappId, kEndpoint, std::move(record));
  }
};

// ---------------------------------------------------------------------------
// The rows' checks.

void NotCreated(NanoappClientFaultTest& /*test*/, TestNanoappClient* client) {
  EXPECT_EQ(client, nullptr);
}

// A new client connects once the receive thread can start.
void CreateAgain(NanoappClientFaultTest& test, android::sp<TestNanoappClient>* client) {
  auto record = std::make_shared<ClientRecord>();
  *client = test.Keep(test.Connect(record));
  ASSERT_NE(*client, nullptr);
  ASSERT_TRUE(record->WaitForConnected(1));
}

// The disconnect did not start: the client stays connected and holds no
// reference of the thread that did not start.
void StillConnected(NanoappClientFaultTest& test, TestNanoappClient* client) {
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->isConnected());
  // The receive thread lets go of the reference that it took for the
  // thread as it returns from the list.
  EXPECT_TRUE(WaitUntil([&] { return client->getStrongCount() == 3; }, kClientWait))
      << "references: " << client->getStrongCount() << "; the handles and the socket client's";
  EXPECT_TRUE(test.daemon().IsOpen(0));
}

// The next list without the nanoapp starts the disconnect.
void ListAgain(NanoappClientFaultTest& test, android::sp<TestNanoappClient>* client) {
  ASSERT_TRUE(test.daemon().SendNanoappListTo(0, {kOtherNanoappId}));
  ASSERT_TRUE(test.daemon().WaitForPeerClose(0));
  EXPECT_TRUE(WaitUntil([&] { return (*client)->getStrongCount() == 2; }, kClientWait));
  EXPECT_FALSE((*client)->isConnected());
}

// The request did not go out: no list, no onNanoappConnected.
void NoList(NanoappClientFaultTest& test, TestNanoappClient* client) {
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(test.daemon().ListRequests(), 0u);
  EXPECT_EQ(client->record().ConnectedCount(), 0);
}

// The next connection asks again.
void Reconnect(NanoappClientFaultTest& test, android::sp<TestNanoappClient>* client) {
  // The client's send failed once it had connected, which may be before the
  // daemon has accepted the connection: only an accepted one can be dropped.
  ASSERT_TRUE(test.daemon().WaitForConnections(1));
  test.daemon().DropConnections();
  ASSERT_TRUE((*client)->record().WaitForConnected(1));
  // The daemon counts an answer once its send has returned, which may be
  // after the client has handled it.
  ASSERT_TRUE(test.daemon().WaitForListRequestsAnswered(1));
  EXPECT_EQ(test.daemon().ListRequestsAnswered(), 1u);
}

TEST_P(NanoappClientFaultTest, FailsCleanlyAndRecovers) {
  const FaultRow& row = GetParam();
  daemon_->SetNanoapps(row.listed);
  const int threadsBefore = ThreadCount();
  auto record = std::make_shared<ClientRecord>();
  android::sp<TestNanoappClient> client;
  {
    ScopedFault fault(row.call, FaultOf(row));
    client = Keep(Connect(record));
    EXPECT_EQ(client != nullptr, row.created);
    ASSERT_TRUE(WaitForLineStarting(row.logLine)) << row.logLine;
    EXPECT_EQ(faults::Injected(row.call), 1u);
    row.faulted(*this, client.get());
  }
  if (client == nullptr) {
    EXPECT_TRUE(record->Destroyed()) << "nothing holds it";
  }

  row.recover(*this, &client);
  EXPECT_EQ(logs_.CountContaining(row.logLine), 1u) << "the fault is not met again";

  // Ended, the clients are destroyed with their handles, and their threads
  // are gone.
  client.clear();
  EndClients();
  EXPECT_TRUE(record->Destroyed());
  EXPECT_TRUE(WaitForThreadCount(threadsBefore, kClientWait)) << "threads: " << ThreadCount();
}

INSTANTIATE_TEST_SUITE_P(
    CallSites, NanoappClientFaultTest,
    ::testing::Values(
        // ConnectSocket, on the connecting thread: no client.
        FaultRow{"ReceiveThreadStart",
                 Call::kPthreadCreate,
                 EAGAIN,
                 nullptr,
                 {kNanoappId},
                 /*created=*/false,
                 "Failed to connect to CHRE socket server",
                 NotCreated,
                 CreateAgain},
        // handleNanoappListResponse, on the receive thread: tried again at
        // the next list without the nanoapp.
        FaultRow{"DisconnectThreadStart",
                 Call::kPthreadCreate,
                 EAGAIN,
                 kReceiveThreadName,
                 {kOtherNanoappId},
                 /*created=*/true,
                 "Failed to start the disconnect thread for nanoapp 0x5a656e7472005201: ",
                 StillConnected,
                 ListAgain},
        // onConnected, on the receive thread: asked again at the next
        // connection.
        FaultRow{"ListRequestSend",
                 Call::kSend,
                 EPIPE,
                 kReceiveThreadName,
                 {kNanoappId},
                 /*created=*/true,
                 "Failed to send NanoappList request.",
                 NoList,
                 Reconnect}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace kova
