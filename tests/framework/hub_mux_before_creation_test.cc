// HubMux before any HAL client exists: registration is refused and the HAL
// path is unavailable. A program of its own, because it needs a process in
// which no client has connected yet.
#include <gtest/gtest.h>

#include <memory>

#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

constexpr uint64_t kId = 0x5A656E7472003100;

using HubMuxBeforeCreationTest = HalDeviceClientTest;

TEST_F(HubMuxBeforeCreationTest, RegistrationIsRefusedUntilAHalClientExists) {
  static int runs = 0;
  if (runs++ > 0) GTEST_SKIP() << "needs a process in which no client has connected yet";
  ASSERT_EQ(HubMux::GetHalClient(), nullptr);
  EXPECT_FALSE(HubMux::IsHalClientAvailable());
  android::sp<TestNanoappClient> early =
      TestNanoappClient::Build(kId, 50, std::make_shared<ClientRecord>());

  HubMux::RegisterNanoappClient(early.get());
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kKovaTag,
                        "Unable to register a nanoapp client. Please set up the connection to "
                        "CHRE HAL first"));
  EXPECT_FALSE(early->SendNanoappMessage(0x9010, 1, nullptr, 0));
  // Not initialized by an aborted attempt: the second one is aborted too.
  const std::string unavailable = "HalClient is unavailable. Abort nanoapp (re)initialization";
  early->InitializeNanoapp(false);
  early->InitializeNanoapp(false);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, unavailable), 2u);
  EXPECT_EQ(early->record().ConnectedCount(), 0);

  // Once a client has created and connected the HAL client, only the
  // registered one is served.
  android::sp<TestNanoappClient> connected = ConnectClient(kId, 51);
  ASSERT_TRUE(Delivered(Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kId}))));
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(HalDevice::MessageFrom(kId, 2, {}))));
  EXPECT_EQ(connected->record().ConnectedCount(), 1);
  EXPECT_EQ(connected->record().Messages().size(), 1u);
  EXPECT_EQ(early->record().ConnectedCount(), 0);
  EXPECT_TRUE(early->record().Messages().empty());
}

}  // namespace
}  // namespace test
}  // namespace kova
