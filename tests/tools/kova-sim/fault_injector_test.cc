// kova-sim's FaultInjector: an `inject` step fails the call on the threads of
// the library only, for its window or until it is disarmed, and the
// failures are counted per call over the run.
#include "tools/kova-sim/fault_injector.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "tests/support/wait.h"
#include "tools/kova-sim/engine/scenario_parser.h"

namespace kova {
namespace simdevice {
namespace {

// Whether eventfd fails on a thread of this name.
bool EventfdFailsOn(const std::string& name) {
  bool failed = false;
  std::thread([&] {
    pthread_setname_np(pthread_self(), name.c_str());
    const int fd = eventfd(0, EFD_CLOEXEC);
    failed = fd < 0;
    if (fd >= 0) close(fd);
  }).join();
  return failed;
}

class FaultInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(FaultInjector::Available(&error)) << error;
  }
  void TearDown() override { injector_.Stop(); }

  // The steps of `lines`, parsed as kova-sim parses a scenario (after a spawn).
  std::vector<engine::Step> Steps(const std::string& lines) {
    engine::Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_TRUE(engine::ScenarioParser::Parse("spawn\n" + lines, "t.scenario",
                                              engine::TransportKind::kHal, &scenario, &errors));
    return {scenario.steps.begin() + 1, scenario.steps.end()};
  }

  size_t Reports() {
    port::MutexLock lock(&mu_);
    return reports_.size();
  }
  std::string Report(size_t index) {
    port::MutexLock lock(&mu_);
    return index < reports_.size() ? reports_[index] : "";
  }

  port::Mutex mu_;
  std::vector<std::string> reports_ GUARDED_BY(mu_);
  FaultInjector injector_{[this](const std::string& text) {
    port::MutexLock lock(&mu_);
    reports_.push_back(text);
  }};
};

TEST_F(FaultInjectorTest, FailsTheLibrarysThreadsOnlyUntilDisarmed) {
  const std::vector<engine::Step> steps =
      Steps("inject eventfd errno=EMFILE rate=1 for 3600s\ninject eventfd off\n");
  injector_.Apply(steps[0], 1);
  for (const char* thread :
       {"kova_display", "chre_socket_rx", "binder:pool", "host:call", "KovaReporter"}) {
    EXPECT_TRUE(EventfdFailsOn(thread)) << thread;
  }
  // kova-sim's own threads, and the test's.
  EXPECT_FALSE(EventfdFailsOn("kova-sim"));
  EXPECT_FALSE(EventfdFailsOn("binder:other"));
  const int here = eventfd(0, EFD_CLOEXEC);
  EXPECT_GE(here, 0);
  close(here);

  injector_.Apply(steps[1], 1);
  EXPECT_FALSE(EventfdFailsOn("kova_display"));
  ASSERT_EQ(Reports(), 1u);
  EXPECT_EQ(Report(0).rfind("inject eventfd disarmed: 5 failed with EMFILE in ", 0), 0u)
      << Report(0);
  EXPECT_EQ(injector_.Totals(), (std::map<std::string, uint64_t>{{"eventfd", 5}}));
}

TEST_F(FaultInjectorTest, NamedThreadsAndTheirFirstFifteenCharacters) {
  const std::vector<engine::Step> steps = Steps(
      "inject eventfd errno=EMFILE rate=1 threads=chre_hal_connect,kova_poller for 3600s\n"
      "inject all off\n");
  injector_.Apply(steps[0], 1);
  // What the kernel keeps of the name that the library asks for.
  EXPECT_TRUE(EventfdFailsOn("chre_hal_connec"));
  EXPECT_TRUE(EventfdFailsOn("kova_poller"));
  EXPECT_FALSE(EventfdFailsOn("kova_display"));
  injector_.Apply(steps[1], 1);
  EXPECT_FALSE(EventfdFailsOn("kova_poller"));
}

TEST_F(FaultInjectorTest, AFaultIsDisarmedWhenItsWindowHasPassed) {
  const std::vector<engine::Step> steps = Steps("inject eventfd errno=ENFILE rate=1 for 1ms\n");
  injector_.Apply(steps[0], 1);
  ASSERT_TRUE(test::WaitUntil([this] { return Reports() == 1; }));
  EXPECT_NE(Report(0).find("failed with ENFILE"), std::string::npos) << Report(0);
  EXPECT_FALSE(EventfdFailsOn("kova_display"));
  EXPECT_EQ(injector_.Totals().count("eventfd"), 1u);
}

TEST_F(FaultInjectorTest, ARunOfTheSameSeedFailsTheSameCalls) {
  const std::vector<engine::Step> steps =
      Steps("inject eventfd errno=EMFILE rate=0.5 threads=kova_display for 3600s\n");
  auto pattern = [&](uint64_t seed) {
    injector_.Apply(steps[0], seed);
    std::string failures;
    for (int i = 0; i < 32; ++i) failures += EventfdFailsOn("kova_display") ? '1' : '0';
    return failures;
  };
  const std::string first = pattern(40);
  const std::string again = pattern(40);
  const std::string other = pattern(41);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  injector_.Stop();
  // Each arming replaced the one before; every failure counts.
  size_t failed = 0;
  for (const std::string& run : {first, again, other}) {
    failed += static_cast<size_t>(std::count(run.begin(), run.end(), '1'));
  }
  EXPECT_EQ(injector_.Totals().at("eventfd"), failed);
  // Stopped: nothing is armed any more, and a later step does nothing.
  injector_.Apply(steps[0], 40);
  EXPECT_FALSE(EventfdFailsOn("kova_display"));
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
