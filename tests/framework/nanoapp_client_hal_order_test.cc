// On the HAL path a client registers with HubMux before it asks for the
// nanoapp list: against a hub that answers queryNanoapps at once, inside the
// call, the answer finds the client registered, so its endpoint is
// registered and onNanoappConnected runs before the HAL background
// connection has finished with it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using Method = sim::FakeContextHub::Method;
using NanoappInfo = aidl::android::hardware::contexthub::NanoappInfo;

constexpr uint64_t kNanoappId = 0x5A656E7472005301;
constexpr char16_t kEndpoint = 91;

// A hub that delivers the nanoapp list from within queryNanoapps, on the
// caller's thread, before the call returns.
class AnsweringHub : public sim::FakeContextHub {
 public:
  ndk::ScopedAStatus queryNanoapps(int32_t contextHubId) override {
    ndk::ScopedAStatus status = FakeContextHub::queryNanoapps(contextHubId);
    const std::shared_ptr<IContextHubCallback> callback = RegisteredCallback();
    if (callback != nullptr) {
      NanoappInfo info;
      info.nanoappId = static_cast<int64_t>(kNanoappId);
      info.enabled = true;
      (void)callback->handleNanoappInfo({info});
    }
    return status;
  }
};

class NanoappClientHalOrderTest : public NanoappClientTest {
 protected:
  static AnsweringHub& Hub() {
    // Never destroyed: the HAL client may call it until exit.
    static const std::shared_ptr<AnsweringHub>* const hub = [] {
      auto* service = new std::shared_ptr<AnsweringHub>(ndk::SharedRefBase::make<AnsweringHub>());
      (*service)->Publish();
      return service;
    }();
    return **hub;
  }
};

TEST_F(NanoappClientHalOrderTest, RegistersWithHubMuxBeforeItAsksForTheNanoappList) {
  Hub();
  auto record = std::make_shared<ClientRecord>();
  android::sp<TestNanoappClient> client = TestNanoappClient::Create(kNanoappId, kEndpoint, record);
  ASSERT_NE(client, nullptr);
  // Once the HAL background connection has let go of the client, it has
  // registered, asked for the list and been initialized from the answer.
  WaitForOnlyHandle(*client);
  ASSERT_EQ(Hub().Count(Method::kQueryNanoapps), 1u);
  EXPECT_EQ(record->ConnectedCount(), 1) << "the answer found the client registered";
  const std::vector<sim::FakeContextHub::Call> calls = Hub().Calls();
  std::vector<Method> order;
  for (const auto& call : calls) {
    if (call.method != Method::kGetInterfaceVersion) order.push_back(call.method);
  }
  EXPECT_EQ(order, (std::vector<Method>{Method::kRegisterCallback, Method::kQueryNanoapps,
                                        Method::kOnHostEndpointConnected}));
  EXPECT_EQ(calls.back().endpointInfo.hostEndpointId, kEndpoint);
}

}  // namespace
}  // namespace test
}  // namespace kova
