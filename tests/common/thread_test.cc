// kova::Thread starts named threads without exceptions: a start that the
// system refuses returns its errno and runs nothing, joinable threads are
// joined by their handle at the latest, detached ones run on their own.
#include "common/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "sim/faults/faults.h"
#include "tests/support/gate.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

using faults::Call;
using faults::Fault;
using faults::ScopedFault;

std::string OwnName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ThreadTest, RunsTheBodyNamedAndIsJoinedByItsHandle) {
  std::string name;
  std::atomic<bool> ran{false};
  {
    Thread thread;
    EXPECT_FALSE(thread.joinable());
    ASSERT_EQ(thread.Start("kova_test_t",
                           [&] {
                             name = OwnName();
                             ran = true;
                           }),
              0);
    EXPECT_TRUE(thread.joinable());
    EXPECT_TRUE(
        thread.WaitUntilFinished(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_TRUE(thread.Finished());
    thread.Join();
    EXPECT_FALSE(thread.joinable());
  }
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(name, "kova_test_t");

  // A handle that still owns its thread joins it when it goes.
  Gate gate;
  std::atomic<bool> ended{false};
  {
    Thread thread;
    ASSERT_EQ(thread.Start("kova_test_j",
                           [&] {
                             gate.Enter();
                             ended = true;
                           }),
              0);
    ASSERT_TRUE(gate.WaitEntered(1));
    EXPECT_FALSE(thread.WaitUntilFinished(std::chrono::steady_clock::now()));
    Thread moved = std::move(thread);
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(moved.joinable());
    gate.Open();
  }
  EXPECT_TRUE(ended.load());
}

TEST(ThreadTest, ARefusedStartReturnsItsErrnoAndRunsNothing) {
  ASSERT_TRUE(faults::Interposing());
  struct Case {
    int error;
    bool detached;
  };
  for (const Case& c : {Case{EAGAIN, false}, Case{EPERM, false}, Case{EAGAIN, true}}) {
    SCOPED_TRACE(c.error);
    Fault fault;
    fault.error = c.error;
    fault.thread = faults::ThisThread();
    std::atomic<bool> ran{false};
    Thread thread;
    {
      const ScopedFault refused(Call::kPthreadCreate, fault);
      const auto body = [&ran] { ran = true; };
      const int error = c.detached ? Thread::StartDetached("kova_test_r", body)
                                   : thread.Start("kova_test_r", body);
      EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(ran.load());
    // Once the system gives threads again, a start succeeds.
    ASSERT_EQ(thread.Start("kova_test_r", [&ran] { ran = true; }), 0);
    thread.Join();
    EXPECT_TRUE(ran.load());
  }
}

// Tells when the last reference to it goes.
struct Sentinel {
  explicit Sentinel(std::atomic<bool>* gone) : gone_(gone) {}
  ~Sentinel() { *gone_ = true; }
  std::atomic<bool>* const gone_;
};

TEST(ThreadTest, ADetachedThreadRunsOnItsOwnAndLetsGoOfItsBody) {
  std::atomic<bool> gone{false};
  std::atomic<bool> ran{false};
  auto captured = std::make_shared<Sentinel>(&gone);
  ASSERT_EQ(Thread::StartDetached("kova_test_d", [captured, &ran] { ran = true; }), 0);
  captured.reset();
  // The body, and what it holds, go with the thread.
  EXPECT_TRUE(WaitUntil([&] { return ran.load() && gone.load(); }));
  EXPECT_TRUE(WaitForThreadsNamed("kova_test_d", 0));
}

}  // namespace
}  // namespace test
}  // namespace kova
