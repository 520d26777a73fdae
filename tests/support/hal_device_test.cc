// The HAL-path device fixture drives a minimal client from creation to
// messages both ways.
#include "tests/support/hal_device.h"

#include <gtest/gtest.h>

#include <atomic>

#include "framework/nanoapp_client.h"
#include "tests/support/wait.h"

namespace {

constexpr uint64_t kNanoappId = 0x5A656E74720010AA;
constexpr char16_t kEndpoint = 9;

class EchoClient : public NanoappClient {
 public:
  explicit EchoClient(const ConstructionKey& key) : NanoappClient(key, kNanoappId, kEndpoint) {}
  void onNanoappConnected() override { ++connected; }
  void onNanoappMessage(uint32_t type, const std::vector<uint8_t>& message) override {
    // The reply keeps the bytes and raises the type by one, so the test can tell the answer from
    // the message it injected: 5 comes back as 6.
    SendNanoappMessage(0x1234, static_cast<int>(type + 1), message.data(),
                       static_cast<unsigned>(message.size()));
  }
  // Atomic because the callback may come on another thread while the test polls the count.
  std::atomic<int> connected{0};
};

TEST(HalDeviceTest, ClientConnectsAndAnswersOverTheHal) {
  kova::test::HalDevice& device = kova::test::HalDevice::Get({kNanoappId});
  // Taken before the client exists, so that its connection and its reply both fall after the mark
  // and earlier traffic on the device does not count.
  const auto mark = device.Now();
  android::sp<EchoClient> client = NanoappClient::Make<EchoClient>();
  ASSERT_TRUE(client->ConnectToNanoapp());
  ASSERT_TRUE(device.WaitForEndpoint(kEndpoint, 1, mark));
  ASSERT_TRUE(kova::test::WaitUntil([&] { return client->connected.load() == 1; }));

  ASSERT_TRUE(device.FromNanoapp(kNanoappId, 5, {1, 2, 3}));
  ASSERT_TRUE(device.WaitForSent(kNanoappId, 1, mark));
  // Read only once the wait above has succeeded, since ASSERT_TRUE leaves the test otherwise and
  // sent[0] needs an element.
  const auto sent = device.SentTo(kNanoappId, mark);
  EXPECT_EQ(sent[0].messageType, 6);
  EXPECT_EQ(sent[0].hostEndPoint, kEndpoint) << "the HAL path carries the client's own endpoint";
  EXPECT_EQ(sent[0].messageBody, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
