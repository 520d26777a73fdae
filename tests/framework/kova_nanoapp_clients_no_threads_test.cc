// The entry point when the system gives no thread at the very first call:
// the HAL client's background connection cannot start (its callback is told
// false at once), and the drop detection client's socket receive thread
// cannot start either, so that client is logged and left null. The
// barometric peak and motion state clients are still created (the HAL client
// starts its background connection on the next request), nothing throws out
// of the entry point, and a later call returns at once without trying the
// null client again.
//
// No HAL is declared, so the clients that start fall back to the socket
// "chre", served by a FakeChreDaemon.
//
// A program of its own: the entry point's clients are function-local
// statics, created by the first call of the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "clients/drop_detect_client.h"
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
constexpr char kNoSocket[] = "Failed to connect to CHRE socket server";
constexpr char kFallBack[] =
    "Failed to initialize a binder connection to CHRE HAL. Fall back to use a socket client";

// pthread_create on the calling thread fails `times` times.
Fault NoThreadHere(int64_t times) {
  Fault fault;
  fault.error = EAGAIN;
  fault.times = times;
  fault.thread = faults::ThisThread();
  return fault;
}

using KovaNanoappClientsNoThreadsTest = SocketPathTest;

TEST_F(KovaNanoappClientsNoThreadsTest, FirstCallWithoutThreadsLeavesOneClientNullAndReturns) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which the entry point has not run";
  ASSERT_TRUE(faults::Interposing());
  // Without the barometric peak client's nanoapp, so that client ends its
  // socket path and goes with its handle at exit.
  daemon_->SetNanoapps({DropDetectClient::kNanoappId, kMotionNanoappId});

  {
    // The binder thread pool's first thread (which the HAL client starts;
    // the pool starts one later, when work arrives), the HAL client's
    // background thread, then drop detection's receive thread; the later
    // clients find threads again.
    ScopedFault fault(Call::kPthreadCreate, NoThreadHere(3));
    SpawnKovaNanoappClientsAsync();
    EXPECT_EQ(faults::Injected(Call::kPthreadCreate), 3u);
  }
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, kNoSocket), 1u);
  EXPECT_EQ(logs_.CountContaining("Couldn't start background connection thread"), 1u);
  EXPECT_EQ(logs_.CountContaining("Couldn't start RX thread"), 1u);

  // The other two reach the daemon: the motion state client enables its
  // nanoapp, and the barometric peak client, whose nanoapp is not listed,
  // disconnects.
  ASSERT_TRUE(daemon_->WaitForListRequestsAnswered(2));
  ASSERT_TRUE(daemon_->WaitForMessages(1));
  EXPECT_EQ(daemon_->Messages()[0].nanoappId, kMotionNanoappId);
  // Drop detection was told false at once; the other two by the background
  // connection that they started, which finds no HAL.
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kKovaTag, kFallBack), 3u);

  // A later call returns at once and starts nothing.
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
