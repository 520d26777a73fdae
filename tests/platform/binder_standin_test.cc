// The binder stand-in keeps the promises of its headers, and no more: service
// look-up that waits as the platform's does, death notification on the
// binder thread pool (also after the recipient's deletion, for one in
// flight), the end of each link, incoming calls on the pool, and dead
// proxies.
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "binder_standin/service_control.h"
#include "binder_standin/transaction.h"
#include "tests/support/gate.h"
#include "tests/support/threads.h"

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
    auto service = target();
    // target() gives null once the service was killed. The caller then gets the dead-object status
    // and out is left as it was.
    return service ? service->echo(in, out) : deadObject();
  }
};

std::shared_ptr<IEcho> IEcho::fromBinder(const ndk::SpAIBinder& binder) {
  // Null is refused before the descriptor is asked for. The std::string makes the comparison one
  // of characters; two char pointers would compare addresses.
  if (binder.get() == nullptr ||
      std::string(binder_standin::GetDescriptor(binder.get())) != descriptor) {
    return nullptr;
  }
  // Builds a proxy even when the object lives in this process, so the tests' calls go through
  // BpEcho and can meet a dead service.
  return ndk::SharedRefBase::make<BpEcho>(binder);
}

class Echo : public ndk::BnCInterface<IEcho> {
 public:
  ndk::ScopedAStatus echo(int32_t in, int32_t* out) override {
    *out = in;
    return ndk::ScopedAStatus::ok();
  }
};

// In the platform's form of descriptor, slash and instance name. The tests share it, so each
// depends on the reset in SetUp.
constexpr char kInstance[] = "test.IEcho/default";

class BinderStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's pool serves death notifications and incoming calls.
    ABinderProcess_startThreadPool();
    binder_standin::ResetServiceManager();
  }
  void TearDown() override {
    // Waits that are still open end with null before the names are reset.
    binder_standin::CancelServiceWaits();
    binder_standin::ResetServiceManager();
  }
};

TEST_F(BinderStandinTest, WaitForServiceWaitsForAnUndeclaredNameUntilItIsAdded) {
  EXPECT_FALSE(AServiceManager_isDeclared(kInstance));
  // launch::async starts the look-up at once on its own thread. A deferred task would not run
  // before get(), and wait_for would not report a timeout.
  auto waiter = std::async(std::launch::async, [] {
    return ndk::SpAIBinder(AServiceManager_waitForService(kInstance));
  });
  // The timeout is the wanted result: after 50 ms the look-up is still waiting.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  auto echo = ndk::SharedRefBase::make<Echo>();
  ASSERT_EQ(AServiceManager_addService(echo->asBinder().get(), kInstance), EX_NONE);
  EXPECT_EQ(waiter.get(), echo->asBinder());
}

TEST_F(BinderStandinTest, WaitForServiceWaitsForDeclaredServiceToBeAdded) {
  // Declaring alone must not end the wait; the look-up returns only once the service is added.
  binder_standin::DeclareService(kInstance);
  EXPECT_TRUE(AServiceManager_isDeclared(kInstance));
  auto waiter = std::async(std::launch::async, [] {
    return ndk::SpAIBinder(AServiceManager_waitForService(kInstance));
  });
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

TEST_F(BinderStandinTest, UndeclaringEndsNoWaitButCancellingEndsThemAllWithNull) {
  binder_standin::DeclareService(kInstance);
  // Returns the raw pointer, as null is expected and there is no reference to release.
  auto waiter =
      std::async(std::launch::async, [] { return AServiceManager_waitForService(kInstance); });
  binder_standin::UndeclareService(kInstance);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  binder_standin::CancelServiceWaits();
  EXPECT_EQ(waiter.get(), nullptr);
}

TEST_F(BinderStandinTest, FromBinderRefusesOtherInterfaces) {
  EXPECT_EQ(IEcho::fromBinder(ndk::SpAIBinder()), nullptr);
  auto echo = ndk::SharedRefBase::make<Echo>();
  // The object is a real Echo under another descriptor, so the refusal can only come from the
  // descriptor.
  AIBinder* other = binder_standin::NewLocalBinder(echo, "test.IOther");
  EXPECT_EQ(IEcho::fromBinder(ndk::SpAIBinder(other)), nullptr);
}

// A promise takes one value, so a record serves a single notification; a second set_value would
// throw.
struct DeathRecord {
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
  DeathRecord record;
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
  // The cookie is the address of a local, so the record must stay alive until the notification has
  // run.
  ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &record), STATUS_OK);

  EXPECT_TRUE(binder_standin::KillService(kInstance));
  // Taking the future after the kill loses nothing: the promise keeps a value that was set
  // earlier.
  auto died_on = record.thread.get_future();
  ASSERT_EQ(died_on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(died_on.get(), std::this_thread::get_id());
  EXPECT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(5)));

  int32_t out = 0;
  // The proxy was made while the service lived; it must notice the death at the next call.
  ndk::ScopedAStatus status = proxy->echo(1, &out);
  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(status.getStatus(), STATUS_DEAD_OBJECT);
  // A dead binder refuses new links, so the record gets no second notification.
  EXPECT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &record), STATUS_DEAD_OBJECT);
  EXPECT_EQ(AServiceManager_checkService(kInstance), nullptr);
}

// Counts a recipient's notifications and the ends of its links, per cookie.
struct LinkRecord {
  // Atomic because the pool's threads write these while the test's thread reads them.
  std::atomic<int> died{0};
  std::atomic<int> unlinked{0};
  // Must stay 0. The end of a link is where an owner may free its cookie, so a notification after
  // it would use freed memory.
  std::atomic<int> diedAfterUnlink{0};
  std::atomic<pid_t> diedOn{0};
};

void CountDeath(void* cookie) {
  auto* record = static_cast<LinkRecord*>(cookie);
  if (record->unlinked.load() > 0) ++record->diedAfterUnlink;
  record->diedOn = kova::test::ThreadId();
  ++record->died;
}

void CountUnlink(void* cookie) { ++static_cast<LinkRecord*>(cookie)->unlinked; }

// The caller owns the result and must delete it, through the scoped wrapper or by hand. The unlink
// callback is set before a link exists, so no link can end uncounted.
AIBinder_DeathRecipient* CountingRecipient() {
  AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(CountDeath);
  AIBinder_DeathRecipient_setOnUnlinked(recipient, CountUnlink);
  return recipient;
}

TEST_F(BinderStandinTest, ANotificationRunsOnThePoolAndItsLinkEndsAfterIt) {
  auto echo = ndk::SharedRefBase::make<Echo>();
  ASSERT_EQ(AServiceManager_addService(echo->asBinder().get(), kInstance), EX_NONE);
  ndk::ScopedAIBinder_DeathRecipient recipient(CountingRecipient());
  LinkRecord record;
  ASSERT_EQ(AIBinder_linkToDeath(echo->asBinder().get(), recipient.get(), &record), STATUS_OK);
  binder_standin::KillService(kInstance);
  // Returns only after the unlink callback has run too, which is why both counts can be read at
  // once.
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(5)));
  EXPECT_EQ(record.died.load(), 1);
  EXPECT_EQ(record.unlinked.load(), 1);
  EXPECT_EQ(record.diedAfterUnlink.load(), 0);
  EXPECT_NE(record.diedOn.load(), kova::test::ThreadId());
  EXPECT_GT(kova::test::ThreadsNamed("binder:pool"), 0);
}

TEST_F(BinderStandinTest, DeletingARecipientEndsItsLinksButNotANotificationInFlight) {
  auto echo = ndk::SharedRefBase::make<Echo>();
  ndk::SpAIBinder binder = echo->asBinder();
  ASSERT_EQ(AServiceManager_addService(binder.get(), kInstance), EX_NONE);
  auto other = ndk::SharedRefBase::make<Echo>();
  // A raw pointer, because the test itself deletes the recipient at a chosen moment.
  AIBinder_DeathRecipient* recipient = CountingRecipient();
  LinkRecord inFlight;
  LinkRecord quiet;
  ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient, &inFlight), STATUS_OK);
  ASSERT_EQ(AIBinder_linkToDeath(other->asBinder().get(), recipient, &quiet), STATUS_OK);

  // Holding keeps the notification from being delivered, so the deletion is sure to fall between
  // the kill and the delivery.
  binder_standin::HoldDeathNotifications(true);
  binder_standin::KillService(kInstance);
  AIBinder_DeathRecipient_delete(recipient);
  // The live link ended at the deletion, on this thread; the one whose
  // notification is in flight has not.
  EXPECT_EQ(quiet.unlinked.load(), 1);
  EXPECT_EQ(inFlight.unlinked.load(), 0);
  binder_standin::HoldDeathNotifications(false);
  ASSERT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(5)));
  EXPECT_EQ(inFlight.died.load(), 1) << "delivered after the deletion returned";
  EXPECT_EQ(inFlight.unlinked.load(), 1);
  EXPECT_EQ(inFlight.diedAfterUnlink.load(), 0);
  // Its binder was never killed, so its link ended without a death.
  EXPECT_EQ(quiet.died.load(), 0);
}

TEST_F(BinderStandinTest, UnlinkingOrLosingTheBinderEndsTheLinkOnce) {
  ndk::ScopedAIBinder_DeathRecipient recipient(CountingRecipient());
  auto echo = ndk::SharedRefBase::make<Echo>();
  ndk::SpAIBinder binder = echo->asBinder();
  LinkRecord unlinked;
  ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &unlinked), STATUS_OK);
  EXPECT_EQ(AIBinder_unlinkToDeath(binder.get(), recipient.get(), &unlinked), STATUS_OK);
  // The link is already gone: the second attempt finds nothing and must not run the unlink
  // callback again.
  EXPECT_EQ(AIBinder_unlinkToDeath(binder.get(), recipient.get(), &unlinked),
            STATUS_NAME_NOT_FOUND);
  EXPECT_EQ(unlinked.unlinked.load(), 1);

  LinkRecord lost;
  ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &lost), STATUS_OK);
  // Gives up only this handle. The Echo still holds its binder, so the link lasts until echo is
  // reset.
  binder = ndk::SpAIBinder();
  echo.reset();  // the last reference to the binder goes with its object's
  EXPECT_EQ(lost.unlinked.load(), 1);
  // Deletes the recipient. The link has already ended, so the count must stay at 1.
  recipient.set(nullptr);
  EXPECT_EQ(lost.unlinked.load(), 1);
  // Losing the last reference is not a death: the link ends without a notification.
  EXPECT_EQ(lost.died.load() + unlinked.died.load(), 0);
}

TEST_F(BinderStandinTest, IncomingCallsRunOnThePoolSeveralAtOnceAndNestedOnesInPlace) {
  kova::test::Gate gate;
  std::vector<std::thread> callers;
  // Sized up front, so each call writes its own element and the vector never reallocates under the
  // threads.
  std::vector<pid_t> ranOn(3, 0);
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      binder_standin::RunIncomingCall([&, i] {
        ranOn[i] = kova::test::ThreadId();
        gate.Enter();
      });
    });
  }
  // All three run at once: none returns until the gate opens.
  EXPECT_TRUE(gate.WaitEntered(3));
  gate.Open();
  for (std::thread& caller : callers) caller.join();
  for (pid_t tid : ranOn) EXPECT_NE(tid, 0);
  EXPECT_NE(ranOn[0], ranOn[1]);
  EXPECT_NE(ranOn[1], ranOn[2]);

  // A call that comes back while this thread waits on an outgoing one runs
  // on this thread.
  pid_t nestedOn = 0;
  {
    // Marks this thread as waiting on an outgoing call for as long as the object lives, hence the
    // inner scope.
    const binder_standin::OutgoingCall outgoing;
    binder_standin::RunIncomingCall([&] { nestedOn = kova::test::ThreadId(); });
  }
  EXPECT_EQ(nestedOn, kova::test::ThreadId());
  // SetUp has already started the pool, so a new maximum is refused.
  EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(4)) << "fixed once started";
}

TEST_F(BinderStandinTest, InjectedLinkToDeathStatus) {
  auto echo = ndk::SharedRefBase::make<Echo>();
  ndk::SpAIBinder binder = echo->asBinder();
  // The binder is alive, so the refusal below comes from the injected status and not from a death.
  binder_standin::SetLinkToDeathStatus(binder.get(), STATUS_INVALID_OPERATION);
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
  EXPECT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), nullptr), STATUS_INVALID_OPERATION);
}

TEST(AStatusTest, KindsAndDescriptions) {
  ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
  EXPECT_TRUE(ok.isOk());
  ndk::ScopedAStatus specific = ndk::ScopedAStatus::fromServiceSpecificError(-101);
  EXPECT_FALSE(specific.isOk());
  EXPECT_EQ(specific.getExceptionCode(), EX_SERVICE_SPECIFIC);
  EXPECT_EQ(specific.getServiceSpecificError(), -101);
  // The description must carry the error number, so that a logged status tells which error it was.
  EXPECT_NE(specific.getDescription().find("-101"), std::string::npos);
  ndk::ScopedAStatus dead = ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT);
  EXPECT_EQ(dead.getStatus(), STATUS_DEAD_OBJECT);
  // A status that nobody filled in does not count as success.
  EXPECT_FALSE(ndk::ScopedAStatus().isOk());
}

}  // namespace
