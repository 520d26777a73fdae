// The binder stand-in keeps the promises of its headers: service look-up,
// death notification on a thread of its own, and dead proxies.
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "binder_standin/service_control.h"

namespace {

class IEcho : public ndk::ICInterface {
 public:
  static constexpr const char* descriptor = "test.IEcho";
  virtual ndk::ScopedAStatus echo(int32_t in, int32_t* out) = 0;
  static std::shared_ptr<IEcho> fromBinder(const ndk::SpAIBinder& binder);
};

class BpEcho : public ndk::BpCInterface<IEcho> {
 public:
  using BpCInterface::BpCInterface;
  ndk::ScopedAStatus echo(int32_t in, int32_t* out) override {
    // Kept in a local so that the check and the call use the same object. Once the service has
    // died there is no target, and the caller gets a dead-object status.
    auto service = target();
    return service ? service->echo(in, out) : deadObject();
  }
};

std::shared_ptr<IEcho> IEcho::fromBinder(const ndk::SpAIBinder& binder) {
  // The null check must come first, since the descriptor is read from the binder. Converting to
  // std::string compares the text and not the pointers.
  if (binder.get() == nullptr ||
      std::string(binder_standin::GetDescriptor(binder.get())) != descriptor) {
    return nullptr;
  }
  // Even a binder in the same process gets a proxy, so callers see a death as they would across
  // processes.
  return ndk::SharedRefBase::make<BpEcho>(binder);
}

class Echo : public ndk::BnCInterface<IEcho> {
 public:
  ndk::ScopedAStatus echo(int32_t in, int32_t* out) override {
    *out = in;
    return ndk::ScopedAStatus::ok();
  }
};

// The interface descriptor, a slash and the instance, as AIDL services are named.
constexpr char kInstance[] = "test.IEcho/default";

class BinderStandinTest : public ::testing::Test {
 protected:
  // Clears whatever an earlier case in the same process may have declared or added.
  void SetUp() override { binder_standin::ResetServiceManager(); }
  void TearDown() override { binder_standin::ResetServiceManager(); }
};

TEST_F(BinderStandinTest, WaitForServiceReturnsNullAtOnceForUndeclaredName) {
  EXPECT_EQ(AServiceManager_waitForService(kInstance), nullptr);
  EXPECT_FALSE(AServiceManager_isDeclared(kInstance));
}

TEST_F(BinderStandinTest, WaitForServiceWaitsForDeclaredServiceToBeAdded) {
  binder_standin::DeclareService(kInstance);
  EXPECT_TRUE(AServiceManager_isDeclared(kInstance));
  // The async policy forces a separate thread. A deferred task would start only at get(), and
  // wait_for would not report a timeout.
  auto waiter = std::async(std::launch::async, [] {
    return ndk::SpAIBinder(AServiceManager_waitForService(kInstance));
  });
  // Shows the waiter is still blocked. A thread that starts late also times out here, so a slow
  // machine cannot fail this line.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  auto echo = ndk::SharedRefBase::make<Echo>();
  ASSERT_EQ(AServiceManager_addService(echo->asBinder().get(), kInstance), EX_NONE);
  ndk::SpAIBinder binder = waiter.get();
  ASSERT_NE(binder.get(), nullptr);
  EXPECT_EQ(binder, echo->asBinder()) << "one binder per service object";
  auto proxy = IEcho::fromBinder(binder);
  ASSERT_NE(proxy, nullptr);
  int32_t out = 0;
  EXPECT_TRUE(proxy->echo(7, &out).isOk());
  EXPECT_EQ(out, 7);
}

TEST_F(BinderStandinTest, UndeclaringWakesWaitersWithNull) {
  binder_standin::DeclareService(kInstance);
  auto waiter =
      std::async(std::launch::async, [] { return AServiceManager_waitForService(kInstance); });
  // May run before or after the waiter begins to wait. Both orders give null, because an
  // undeclared name returns at once.
  binder_standin::UndeclareService(kInstance);
  EXPECT_EQ(waiter.get(), nullptr);
}

TEST_F(BinderStandinTest, FromBinderRefusesOtherInterfaces) {
  EXPECT_EQ(IEcho::fromBinder(ndk::SpAIBinder()), nullptr);
  auto echo = ndk::SharedRefBase::make<Echo>();
  // Wraps a real Echo under another descriptor, so only the descriptor can be the reason for the
  // refusal.
  AIBinder* other = binder_standin::NewLocalBinder(echo, "test.IOther");
  EXPECT_EQ(IEcho::fromBinder(ndk::SpAIBinder(other)), nullptr);
}

struct DeathRecord {
  // Can be set only once: a second notification would throw from set_value.
  std::promise<std::thread::id> thread;
};

void OnDied(void* cookie) {
  static_cast<DeathRecord*>(cookie)->thread.set_value(std::this_thread::get_id());
}

TEST_F(BinderStandinTest, KillNotifiesLinkedRecipientOnAnotherThreadAndKillsProxies) {
  auto echo = ndk::SharedRefBase::make<Echo>();
  ASSERT_EQ(AServiceManager_addService(echo->asBinder().get(), kInstance), EX_NONE);
  ndk::SpAIBinder binder(AServiceManager_waitForService(kInstance));
  auto proxy = IEcho::fromBinder(binder);
  // Declared before the recipient, so it is destroyed after it. The cookie must stay valid for as
  // long as a notification can use it.
  DeathRecord record;
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
  ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &record), STATUS_OK);

  EXPECT_TRUE(binder_standin::KillService(kInstance));
  // May be taken after the kill, since the promise keeps a value that was set earlier.
  auto died_on = record.thread.get_future();
  ASSERT_EQ(died_on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(died_on.get(), std::this_thread::get_id());
  // The future is ready before OnDied has returned, so this waits for the notification itself to
  // finish.
  EXPECT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(5)));

  int32_t out = 0;
  ndk::ScopedAStatus status = proxy->echo(1, &out);
  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(status.getStatus(), STATUS_DEAD_OBJECT);
  // Linking to a binder that is already dead fails at once instead of notifying later.
  EXPECT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &record), STATUS_DEAD_OBJECT);
  EXPECT_EQ(AServiceManager_checkService(kInstance), nullptr);
}

TEST_F(BinderStandinTest, DeletedRecipientIsNotNotified) {
  auto echo = ndk::SharedRefBase::make<Echo>();
  ndk::SpAIBinder binder = echo->asBinder();
  ASSERT_EQ(AServiceManager_addService(binder.get(), kInstance), EX_NONE);
  std::atomic<int> calls{0};
  // A raw pointer, because the test deletes the recipient itself and a scoped owner would delete
  // it again.
  AIBinder_DeathRecipient* recipient =
      AIBinder_DeathRecipient_new([](void* cookie) { ++*static_cast<std::atomic<int>*>(cookie); });
  ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient, &calls), STATUS_OK);
  AIBinder_DeathRecipient_delete(recipient);
  binder_standin::KillService(kInstance);
  // Without this wait, a count of zero could just mean that the callback had not run yet.
  EXPECT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(5)));
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(BinderStandinTest, InjectedLinkToDeathStatus) {
  auto echo = ndk::SharedRefBase::make<Echo>();
  ndk::SpAIBinder binder = echo->asBinder();
  // Set on the binder itself, so the service need not be registered.
  binder_standin::SetLinkToDeathStatus(binder.get(), STATUS_INVALID_OPERATION);
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
  // The null cookie is never used: the link fails, so OnDied, which dereferences it, is not
  // called.
  EXPECT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), nullptr), STATUS_INVALID_OPERATION);
}

TEST(AStatusTest, KindsAndDescriptions) {
  ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
  EXPECT_TRUE(ok.isOk());
  ndk::ScopedAStatus specific = ndk::ScopedAStatus::fromServiceSpecificError(-101);
  EXPECT_FALSE(specific.isOk());
  EXPECT_EQ(specific.getExceptionCode(), EX_SERVICE_SPECIFIC);
  EXPECT_EQ(specific.getServiceSpecificError(), -101);
  EXPECT_NE(specific.getDescription().find("-101"), std::string::npos);
  ndk::ScopedAStatus dead = ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT);
  EXPECT_EQ(dead.getStatus(), STATUS_DEAD_OBJECT);
  // A default-constructed status does not count as success, which is why Echo returns ok()
  // explicitly.
  EXPECT_FALSE(ndk::ScopedAStatus().isOk());
}

}  // namespace
