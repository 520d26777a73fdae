// The entry point on the HAL path: it creates the drop detection, barometric
// peak and motion state clients, in that order and once, and no structural
// health client. The HAL is declared but not up when it runs, so the three
// clients wait for the HAL client's background connection in the order in
// which they were created; once it connects they register with HubMux in
// that order, which a hub restart shows (it initializes every registered
// client in registration order, on one thread).
//
// A program of its own: the entry point's clients are function-local
// statics, created by the first call of the process.
#include "framework/kova_nanoapp_clients.h"

#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"
#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::AsyncEventType;

// The HAL endpoints of the motion state client and of the structural health
// client, which the entry point does not create.
constexpr char16_t kMotionEndpoint = 3;

class KovaNanoappClientsTest : public HalDeviceClientTest {
 protected:
  // Unlike HalDeviceClientTest, the hub is not published yet: the HAL is
  // declared but not running, so the background connection waits for it.
  void SetUp() override {
    NanoappClientTest::SetUp();
    binder_standin::DeclareService(sim::FakeContextHub::InstanceName());
  }

  // The endpoints registered since `from` calls, in order.
  static std::vector<char16_t> EndpointsFrom(size_t from) {
    std::vector<char16_t> ids;
    const auto calls = Device().hub().CallsOf(Method::kOnHostEndpointConnected);
    for (size_t i = from; i < calls.size(); ++i) {
      ids.push_back(calls[i].endpointInfo.hostEndpointId);
    }
    return ids;
  }
};

TEST_F(KovaNanoappClientsTest, CreatesTheThreeClientsOnceInOrder) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which the entry point has not run";
  ASSERT_EQ(HubMux::GetHalClient(), nullptr);

  SpawnKovaNanoappClientsAsync();
  ASSERT_NE(HubMux::GetHalClient(), nullptr) << "the clients are connecting";
  EXPECT_FALSE(HubMux::IsHalClientAvailable());

  // The HAL comes up: each client registers and asks for the nanoapp list.
  Device();  // publishes the hub: the HAL comes up
  ASSERT_TRUE(Device().hub().WaitForCount(Method::kQueryNanoapps, 3, kClientWait));
  ASSERT_TRUE(WaitUntil([] { return HubMux::IsHalClientAvailable(); }, kClientWait));

  // A restart initializes the registered clients in registration order.
  ASSERT_TRUE(Delivered(Device().hub().DeliverAsyncEvent(AsyncEventType::RESTARTED)));
  const std::vector<char16_t> order = {DropDetectClient::kHostEndpointId,
                                       IpHealthClient::kHostEndpointId, kMotionEndpoint};
  // No structural health client (endpoint 4) among them.
  EXPECT_EQ(EndpointsFrom(0), order) << "drop detection, barometric peak, motion state";

  // A second call creates nothing: no client asks for the list again, and a
  // restart still finds the same three.
  SpawnKovaNanoappClientsAsync();
  Device().hub().JoinDeliveries();
  EXPECT_EQ(Device().hub().Count(Method::kQueryNanoapps), 3u);
  const size_t registered = Device().hub().Count(Method::kOnHostEndpointConnected);
  ASSERT_TRUE(Delivered(Device().hub().DeliverAsyncEvent(AsyncEventType::RESTARTED)));
  // The HAL client registers the three known endpoints again before the
  // clients do; in an order of its own.
  std::vector<char16_t> again = EndpointsFrom(registered);
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(std::vector<char16_t>(again.begin() + 3, again.end()), order);
  std::sort(again.begin(), again.begin() + 3);
  EXPECT_EQ(std::vector<char16_t>(again.begin(), again.begin() + 3), order);
  EXPECT_EQ(Device().hub().Count(Method::kRegisterCallback), 1u);
  EXPECT_EQ(logs_.CountContaining("Fall back to use a socket client"), 0u);
  Device().hub().JoinDeliveries();
}

}  // namespace
}  // namespace test
}  // namespace kova
