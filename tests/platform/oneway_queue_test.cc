// One-way binder calls in the binder stand-in: a proxy's one-way call returns
// at once with the transport's status only, the service runs it on its own
// delivery thread (started with the service, never by a caller), one call at
// a time in call order; a dead binder refuses new calls and loses the queued
// ones; the queue is bounded; the thread ends with the service, wherever the
// last reference to the service goes.
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <binder_standin/oneway_queue.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binder_standin/service_control.h"
#include "port/mutex.h"
#include "sim/faults/faults.h"
#include "tests/support/threads.h"

namespace {

using ::kova::test::ThreadsNamed;
using ::kova::test::WaitForThreadsNamed;

constexpr char kInstance[] = "test.INote/default";
constexpr char kDeliveryThread[] = "test:oneway";
constexpr auto kWait = std::chrono::seconds(10);

// An interface with one one-way method.
class INote : public ndk::ICInterface {
 public:
  static constexpr const char* descriptor = "test.INote";
  virtual ndk::ScopedAStatus note(int32_t value) = 0;
  static std::shared_ptr<INote> fromBinder(const ndk::SpAIBinder& binder);
};

class BpNote : public ndk::BpCInterface<INote> {
 public:
  using BpCInterface::BpCInterface;
  ndk::ScopedAStatus note(int32_t value) override {
    return transactOneway([value](INote& service) { (void)service.note(value); });
  }
};

std::shared_ptr<INote> INote::fromBinder(const ndk::SpAIBinder& binder) {
  return binder.get() == nullptr ? nullptr : ndk::SharedRefBase::make<BpNote>(binder);
}

// The service: records each value and the thread it ran on, refuses every
// call (a status that no caller sees), and can hold its calls.
class Note : public ndk::BnCInterface<INote>, public binder_standin::OnewayServer {
 public:
  explicit Note(size_t capacity = binder_standin::OnewayQueue::kDefaultCapacity)
      : OnewayServer(kDeliveryThread, capacity) {}
  binder_standin::OnewayServer* onewayServer() override { return this; }

  ndk::ScopedAStatus note(int32_t value) override {
    port::MutexLock lock(&mu_);
    values_.push_back(value);
    threads_.push_back(std::this_thread::get_id());
    changed_.SignalAll();
    changed_.Wait(&mu_, [&]() REQUIRES(mu_) { return !holding_; });
    return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
  }

  void Hold() {
    port::MutexLock lock(&mu_);
    holding_ = true;
  }
  void Release() {
    port::MutexLock lock(&mu_);
    holding_ = false;
    changed_.SignalAll();
  }
  bool WaitForCalls(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    port::MutexLock lock(&mu_);
    return changed_.WaitUntil(&mu_, deadline,
                              [&]() REQUIRES(mu_) { return values_.size() >= count; });
  }
  std::vector<int32_t> Values() {
    port::MutexLock lock(&mu_);
    return values_;
  }
  std::vector<std::thread::id> Threads() {
    port::MutexLock lock(&mu_);
    return threads_;
  }

 private:
  port::Mutex mu_;
  port::CondVar changed_;
  std::vector<int32_t> values_ GUARDED_BY(mu_);
  std::vector<std::thread::id> threads_ GUARDED_BY(mu_);
  bool holding_ GUARDED_BY(mu_) = false;
};

class OnewayQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binder_standin::ResetServiceManager();
    ASSERT_EQ(ThreadsNamed(kDeliveryThread), 0);
  }
  void TearDown() override {
    kova::faults::DisarmAll();
    binder_standin::ResetServiceManager();
  }

  // Publishes `service` and returns a proxy from a look-up, as a client has.
  static std::shared_ptr<INote> Publish(const std::shared_ptr<Note>& service) {
    EXPECT_EQ(AServiceManager_addService(service->asBinder().get(), kInstance), EX_NONE);
    return INote::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
  }
};

// The thread starts with the service: a caller on which every thread start
// fails still makes one-way calls. While the service holds its first call,
// the caller's calls return at once, OK although the service refuses each;
// they then run one at a time on that one thread, in call order.
TEST_F(OnewayQueueTest, CallsReturnAtOnceAndRunInOrderOnTheServicesOwnThread) {
  auto service = ndk::SharedRefBase::make<Note>();
  EXPECT_EQ(ThreadsNamed(kDeliveryThread), 1) << "the service starts its thread";
  const std::shared_ptr<INote> proxy = Publish(service);
  ASSERT_NE(proxy, nullptr);
  kova::faults::Fault no_thread;
  no_thread.error = EAGAIN;
  no_thread.thread = kova::faults::ThisThread();
  kova::faults::Arm(kova::faults::Call::kPthreadCreate, no_thread);

  service->Hold();
  ASSERT_TRUE(proxy->note(0).isOk());
  ASSERT_TRUE(service->WaitForCalls(1));
  constexpr int32_t kCalls = 100;
  for (int32_t i = 1; i < kCalls; ++i) {
    const ndk::ScopedAStatus status = proxy->note(i);
    EXPECT_TRUE(status.isOk()) << "call " << i << ": " << status.getDescription();
  }
  EXPECT_EQ(service->Values(), std::vector<int32_t>{0}) << "a call ran beside the held one";
  service->Release();
  ASSERT_TRUE(service->onewayQueue().WaitIdle(kWait));
  EXPECT_EQ(kova::faults::Injected(kova::faults::Call::kPthreadCreate), 0u);

  std::vector<int32_t> expected(kCalls);
  for (int32_t i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(service->Values(), expected);
  const std::vector<std::thread::id> threads = service->Threads();
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(std::vector<std::thread::id>(threads.size(), threads.front()), threads);
  EXPECT_EQ(ThreadsNamed(kDeliveryThread), 1);
}

// Calls queued when the binder dies are lost (the one running finishes);
// later calls fail with STATUS_DEAD_OBJECT. Published again under a new
// binder, the same service takes calls again.
TEST_F(OnewayQueueTest, DeadBinderRefusesNewCallsAndLosesTheQueuedOnes) {
  auto service = ndk::SharedRefBase::make<Note>();
  const std::shared_ptr<INote> proxy = Publish(service);
  service->Hold();
  ASSERT_TRUE(proxy->note(1).isOk());
  ASSERT_TRUE(service->WaitForCalls(1));
  ASSERT_TRUE(proxy->note(2).isOk());
  ASSERT_TRUE(proxy->note(3).isOk());

  ASSERT_TRUE(binder_standin::KillService(kInstance));
  const ndk::ScopedAStatus dead = proxy->note(4);
  EXPECT_EQ(dead.getStatus(), STATUS_DEAD_OBJECT);
  service->Release();
  ASSERT_TRUE(service->onewayQueue().WaitIdle(kWait));
  EXPECT_EQ(service->Values(), std::vector<int32_t>{1});
  EXPECT_EQ(service->onewayQueue().Lost(), 2u);

  const std::shared_ptr<INote> again = Publish(service);
  EXPECT_TRUE(again->note(5).isOk());
  ASSERT_TRUE(service->onewayQueue().WaitIdle(kWait));
  EXPECT_EQ(service->Values(), (std::vector<int32_t>{1, 5}));
}

TEST_F(OnewayQueueTest, FullQueueFailsTheTransactionUntilTheServiceCatchesUp) {
  constexpr size_t kCapacity = 3;
  auto service = ndk::SharedRefBase::make<Note>(kCapacity);
  const std::shared_ptr<INote> proxy = Publish(service);
  service->Hold();
  ASSERT_TRUE(proxy->note(0).isOk());
  ASSERT_TRUE(service->WaitForCalls(1));  // taken: it no longer waits
  for (int32_t i = 1; i <= static_cast<int32_t>(kCapacity); ++i) {
    EXPECT_TRUE(proxy->note(i).isOk()) << i;
  }
  EXPECT_EQ(proxy->note(99).getStatus(), STATUS_FAILED_TRANSACTION);
  service->Release();
  ASSERT_TRUE(service->onewayQueue().WaitIdle(kWait));
  EXPECT_TRUE(proxy->note(4).isOk());
  ASSERT_TRUE(service->onewayQueue().WaitIdle(kWait));
  EXPECT_EQ(service->Values(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// A queued call keeps its service alive; when its run releases the last
// reference, the service is destroyed on its own delivery thread, which then
// ends. A service destroyed elsewhere, idle, joins its thread at once.
TEST_F(OnewayQueueTest, TheThreadEndsWithTheServiceOnWhicheverThreadItGoes) {
  {
    auto idle = ndk::SharedRefBase::make<Note>();
    EXPECT_EQ(ThreadsNamed(kDeliveryThread), 1);
  }
  EXPECT_EQ(ThreadsNamed(kDeliveryThread), 0) << "the destructor joins the thread";

  auto service = ndk::SharedRefBase::make<Note>();
  std::shared_ptr<INote> proxy = Publish(service);
  service->Hold();
  ASSERT_TRUE(proxy->note(1).isOk());
  ASSERT_TRUE(service->WaitForCalls(1));
  ASSERT_TRUE(proxy->note(2).isOk());
  Note* const raw = service.get();
  proxy.reset();
  service.reset();
  binder_standin::ResetServiceManager();  // only the queued calls hold it now
  raw->Release();
  EXPECT_TRUE(WaitForThreadsNamed(kDeliveryThread, 0));
}

TEST_F(OnewayQueueTest, ServiceWithoutAQueueRefusesOnewayCalls) {
  class Plain : public ndk::BnCInterface<INote> {
   public:
    ndk::ScopedAStatus note(int32_t) override { return ndk::ScopedAStatus::ok(); }
  };
  auto plain = ndk::SharedRefBase::make<Plain>();
  const std::shared_ptr<INote> proxy = INote::fromBinder(plain->asBinder());
  EXPECT_EQ(proxy->note(1).getStatus(), STATUS_INVALID_OPERATION);
}

}  // namespace
