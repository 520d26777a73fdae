// The first clients of a process: they create the HAL client together while
// the HAL is not up yet. A program of its own, because it needs a process in
// which no HAL client exists.
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

constexpr int kClients = 8;
constexpr uint64_t kFirstId = 0x5A656E7472003000;

class HubMuxCreationTest : public HalDeviceClientTest {
 protected:
  // Unlike HalDeviceClientTest, the hub is not published yet: the HAL is
  // declared but not running, so the background connection waits for it.
  void SetUp() override {
    NanoappClientTest::SetUp();
    binder_standin::DeclareService(sim::FakeContextHub::InstanceName());
  }
};

TEST_F(HubMuxCreationTest, ConcurrentFirstClientsShareOneHalClientAndStayAliveUntilAnswered) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which no client has connected yet";
  ASSERT_EQ(HubMux::GetHalClient(), nullptr);
  const int poolStarts = binder_standin::ThreadPoolStartCount();

  std::vector<std::shared_ptr<ClientRecord>> records;
  std::vector<android::sp<TestNanoappClient>> clients(kClients);
  for (int i = 0; i < kClients; ++i) records.push_back(std::make_shared<ClientRecord>());
  {
    std::vector<std::thread> creators;
    for (int i = 0; i < kClients; ++i) {
      creators.emplace_back([&, i] {
        clients[i] =
            TestNanoappClient::Create(kFirstId + i, static_cast<char16_t>(40 + i), records[i]);
      });
    }
    for (std::thread& creator : creators) creator.join();
  }
  for (const auto& client : clients) ASSERT_NE(client, nullptr);
  EXPECT_EQ(binder_standin::ThreadPoolStartCount(), poolStarts + 1) << "one HAL client";
  android::chre::HalClient* const halClient = HubMux::GetHalClient();
  ASSERT_NE(halClient, nullptr);
  EXPECT_FALSE(HubMux::IsHalClientAvailable());

  // Released while their connection is pending: each stays alive until told.
  clients.clear();
  for (const auto& record : records) EXPECT_FALSE(record->Destroyed());

  Device();  // publishes the hub: the HAL comes up
  for (const auto& record : records) ASSERT_TRUE(record->WaitForDestroyed());
  EXPECT_TRUE(HubMux::IsHalClientAvailable());
  EXPECT_EQ(HubMux::GetHalClient(), halClient);
  EXPECT_EQ(Device().hub().Count(Method::kRegisterCallback), 1u);
  EXPECT_EQ(Device().hub().Count(Method::kQueryNanoapps), static_cast<size_t>(kClients))
      << "each registered and asked for the list before it went";
  EXPECT_EQ(logs_.Count(ANDROID_LOG_WARN, kKovaTag,
                        "Failed to initialize a binder connection to CHRE HAL. Fall back to use a "
                        "socket client"),
            0u);

  // The registry that the HAL calls is the one that clients register in.
  Device().hub().JoinDeliveries();
  android::sp<TestNanoappClient> late = ConnectClient(kFirstId, 40);
  ASSERT_TRUE(Delivered(Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kFirstId}))));
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kFirstId, 3, {9}))));
  EXPECT_EQ(late->record().ConnectedCount(), 1);
  EXPECT_EQ(late->record().Messages().size(), 1u);
  for (const auto& record : records) EXPECT_EQ(record->ConnectedCount(), 0);
}

}  // namespace
}  // namespace test
}  // namespace kova
