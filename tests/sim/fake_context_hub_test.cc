// The fake context hub HAL in long runs: it keeps no delivery thread that has
// ended, its call counts outlive a forgotten record, and it can wait for its
// deliveries to finish. Its own thread starts are exempt from injected faults.
#include "sim/fake_context_hub.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "sim/faults/faults.h"
#include "sim/recording_hub_callback.h"

namespace kova {
namespace sim {
namespace {

using Method = FakeContextHub::Method;

// Memory mappings of this process: each thread stack that is not joined yet
// keeps one (or two, with its guard page).
int CountMappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

class FakeContextHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = ndk::SharedRefBase::make<FakeContextHub>();
    callback_ = ndk::SharedRefBase::make<RecordingHubCallback>("test");
    ASSERT_TRUE(hub_->registerCallback(0, callback_).isOk());
  }
  void TearDown() override { hub_->JoinDeliveries(); }

  std::shared_ptr<FakeContextHub> hub_;
  std::shared_ptr<RecordingHubCallback> callback_;
};

TEST_F(FakeContextHubTest, EndedDeliveryThreadsAreJoinedAsTheRunGoesOn) {
  constexpr int kDeliveries = 300;
  const int before = CountMappings();
  for (int i = 0; i < kDeliveries; ++i) {
    ASSERT_TRUE(hub_->DeliverMessage(FakeContextHub::ContextHubMessage()).get());
  }
  // Without the joins, every one of those threads would still hold its stack.
  EXPECT_LT(CountMappings() - before, kDeliveries / 3);
  EXPECT_EQ(callback_->Count("handleContextHubMessage"), static_cast<size_t>(kDeliveries));
}

TEST_F(FakeContextHubTest, CountsOutliveAForgottenRecord) {
  hub_->SetRefuseRegisterCallback(true);
  EXPECT_FALSE(hub_->registerCallback(0, callback_).isOk());
  ASSERT_TRUE(hub_->queryNanoapps(0).isOk());
  hub_->ForgetCalls();
  EXPECT_TRUE(hub_->Calls().empty());
  EXPECT_EQ(hub_->Count(Method::kRegisterCallback), 2u);
  EXPECT_EQ(hub_->AcceptedCount(Method::kRegisterCallback), 1u);
  EXPECT_EQ(hub_->Count(Method::kQueryNanoapps), 1u);
  ASSERT_TRUE(hub_->queryNanoapps(0).isOk());
  EXPECT_TRUE(hub_->WaitForCount(Method::kQueryNanoapps, 2));
  EXPECT_EQ(hub_->CallsOf(Method::kQueryNanoapps).size(), 1u);
}

TEST_F(FakeContextHubTest, WaitsForItsDeliveriesToFinish) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  callback_->SetHook([&](const RecordingHubCallback::Event&) {
    entered.set_value();
    released.wait();
  });
  auto delivery = hub_->DeliverAsyncEvent(FakeContextHub::AsyncEventType::RESTARTED);
  entered.get_future().wait();
  EXPECT_FALSE(hub_->WaitForDeliveries(std::chrono::milliseconds(0)));
  release.set_value();
  EXPECT_TRUE(hub_->WaitForDeliveries(std::chrono::seconds(60)));
  EXPECT_TRUE(delivery.get());
}

// The library asks for the nanoapp list on a thread of its own, where a fault
// meant for the library's thread starts is armed; the delivery thread that
// the fake starts for the answer is not the library's and starts regardless.
TEST_F(FakeContextHubTest, ItsDeliveryThreadStartsAreExemptFromFaults) {
  ASSERT_TRUE(faults::Interposing());
  hub_->SetNanoapps({FakeContextHub::NanoappInfo()});
  faults::Fault fault;
  fault.error = EAGAIN;
  fault.times = faults::Fault::kForever;
  fault.thread = faults::ThisThread();
  const faults::ScopedFault failing(faults::Call::kPthreadCreate, fault);
  EXPECT_THROW(std::thread([] {}).join(), std::system_error) << "the fault is armed";
  ASSERT_TRUE(hub_->queryNanoapps(0).isOk());
  EXPECT_TRUE(callback_->WaitForCount("handleNanoappInfo", 1));
  EXPECT_EQ(faults::Injected(faults::Call::kPthreadCreate), 1u);
}

}  // namespace
}  // namespace sim
}  // namespace kova
