// The entry point when threads run out: the drop detection client's socket
// receive thread cannot start, so that client is logged and left null; the
// barometric peak and motion state clients are still created, and a later
// call returns at once without trying the null one again.
//
// No HAL is declared, so every client falls back to the socket "chre", served
// by a FakeChreDaemon. The HAL client's background connection has finished
// before the entry point runs, so each client is told at once, on the
// calling thread, and starts its receive thread there.
//
// A program of its own: the entry point's clients are function-local
// statics, created by the first call of the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "clients/drop_detect_client.h"
#include "clients/motion_state_detect_client.h"
#include "framework/kova_nanoapp_clients.h"
#include "sim/faults/faults.h"
#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using faults::Call;
using faults::Fault;
using faults::ScopedFault;

constexpr uint64_t kMotionNanoappId = 0x5A656E747200101B;
constexpr char16_t kMotionSocketEndpoint = 0x9011;
constexpr uint32_t kEnableFeature = 0;
constexpr char kNoSocket[] = "Failed to connect to CHRE socket server";

// pthread_create on the calling thread fails `times` times.
Fault NoThreadHere(int64_t times) {
  Fault fault;
  fault.error = EAGAIN;
  fault.times = times;
  fault.thread = faults::ThisThread();
  return fault;
}

using KovaNanoappClientsThreadTest = SocketPathTest;

TEST_F(KovaNanoappClientsThreadTest, AClientThatCannotStartIsLeftNullAndNotRetried) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which the entry point has not run";
  ASSERT_TRUE(faults::Interposing());
  ASSERT_TRUE(FinishHalBackgroundConnection());
  // Without the barometric peak client's nanoapp, so that client ends its
  // socket path and goes with its handle at exit (its display polling thread
  // is then joined).
  daemon_->SetNanoapps({DropDetectClient::kNanoappId, kMotionNanoappId});

  {
    ScopedFault fault(Call::kPthreadCreate, NoThreadHere(1));
    SpawnKovaNanoappClientsAsync();
    EXPECT_EQ(faults::Injected(Call::kPthreadCreate), 1u);
  }
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, kNoSocket), 1u);

  // The other two connect: the motion state client enables its nanoapp, and
  // the barometric peak client, whose nanoapp is not listed, disconnects.
  ASSERT_TRUE(daemon_->WaitForListRequestsAnswered(2));
  EXPECT_TRUE(
      WaitUntil([this] { return daemon_->PeerClosed(0) || daemon_->PeerClosed(1); }, kClientWait));
  ASSERT_TRUE(daemon_->WaitForMessages(1));
  const sim::FakeChreDaemon::ReceivedMessage enable = daemon_->Messages()[0];
  EXPECT_EQ(enable.nanoappId, kMotionNanoappId);
  EXPECT_EQ(enable.hostEndpoint, kMotionSocketEndpoint);
  EXPECT_EQ(enable.messageType, kEnableFeature);

  // A later call returns at once and starts nothing: every thread start on
  // its thread would fail, and none is tried.
  std::promise<uint64_t> injected;
  std::future<uint64_t> returned = injected.get_future();
  std::thread caller([&injected] {
    ScopedFault fault(Call::kPthreadCreate, NoThreadHere(Fault::kForever));
    SpawnKovaNanoappClientsAsync();
    injected.set_value(faults::Injected(Call::kPthreadCreate));
  });
  if (returned.wait_for(kClientWait) != std::future_status::ready) {
    caller.detach();
    FAIL() << "a later call of the entry point did not return";
  }
  caller.join();
  EXPECT_EQ(returned.get(), 0u);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, kNoSocket), 1u);
  EXPECT_EQ(daemon_->ConnectionsAccepted(), 2u) << "no client of drop_detect";
  for (const auto& message : daemon_->Messages()) {
    EXPECT_NE(message.nanoappId, DropDetectClient::kNanoappId);
  }
}

}  // namespace
}  // namespace test
}  // namespace kova
