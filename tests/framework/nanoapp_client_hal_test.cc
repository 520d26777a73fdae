// NanoappClient on the HAL path, against a FakeContextHub: from the
// background connection to onNanoappConnected, the endpoint registration and
// its failure, and messages both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

using aidl::android::hardware::contexthub::HostEndpointInfo;

// The top bit of the ID is clear, so its cast to int64_t in the checks on sent messages keeps the
// value unchanged and positive.
constexpr uint64_t kNanoappId = 0x5A656E7472001001;
constexpr uint64_t kOtherNanoappId = 0x5A656E7472001002;

using NanoappClientHalTest = HalDeviceClientTest;

TEST_F(NanoappClientHalTest, ListedNanoappGetsItsEndpointThenOnNanoappConnected) {
  constexpr char16_t kEndpoint = 11;
  // The client's nanoapp is second in the list, so a client that looked only at the first entry
  // would never be initialized.
  Device().hub().SetNanoapps(HalDevice::Nanoapps({kOtherNanoappId, kNanoappId}));
  auto record = std::make_shared<ClientRecord>();
  // A feature enables its nanoapp from onNanoappConnected, inside the fan-out
  // and under init_mutex_.
  std::atomic<int> enableResult{-1};
  // A plain pointer, because ConnectWith waits until the client has a single strong reference; a
  // second handle held for the hook would make that wait fail.
  NanoappClient* self = nullptr;
  record->SetConnectedHook([&] { enableResult = self->SendNanoappMessage(0x9010, 1, nullptr, 0); });
  // Released before the locals that the hook uses.
  android::sp<TestNanoappClient> client = ConnectWith([&] {
    // Built and connected in two steps so that self is set before ConnectToNanoapp. The hook may
    // run on another thread as soon as the connection starts, before ConnectWith has returned a
    // client.
    android::sp<TestNanoappClient> built = TestNanoappClient::Build(kNanoappId, kEndpoint, record);
    self = built.get();
    return built->ConnectToNanoapp() ? built : nullptr;
  });
  ASSERT_NE(client, nullptr);

  ASSERT_TRUE(record->WaitForConnected(1));
  const auto queries = Device().CallsSince(Method::kQueryNanoapps, start_);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].contextHubId, 0);
  const auto endpoints = Device().CallsSince(Method::kOnHostEndpointConnected, start_);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].endpointInfo.hostEndpointId, kEndpoint);
  EXPECT_EQ(endpoints[0].endpointInfo.type, HostEndpointInfo::Type::NATIVE);
  EXPECT_EQ(endpoints[0].endpointInfo.packageName, std::nullopt);
  EXPECT_EQ(endpoints[0].endpointInfo.attributionTag, std::nullopt);
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag,
                        Format("Initializing nanoapp 0x%llx", (unsigned long long)kNanoappId)));

  // The hook stores its result only after the send returns, so the connected count alone does not
  // show that it has finished. The initial -1 stands for not yet run.
  ASSERT_TRUE(WaitUntil([&] { return enableResult.load() != -1; }, kClientWait));
  EXPECT_EQ(enableResult.load(), 1);
  const auto sent = Device().CallsSince(Method::kSendMessageToHub, start_);
  EXPECT_EQ(sent[0].contextHubId, 0);
  EXPECT_EQ(sent[0].message.nanoappId, static_cast<int64_t>(kNanoappId));
  EXPECT_EQ(sent[0].message.hostEndPoint, kEndpoint) << "the socket endpoint is not used";
  EXPECT_EQ(sent[0].message.messageType, 1);
  EXPECT_TRUE(sent[0].message.messageBody.empty());
  EXPECT_TRUE(sent[0].message.permissions.empty());
  EXPECT_FALSE(sent[0].message.isReliable);
  EXPECT_EQ(sent[0].message.messageSequenceNumber, 0);

  // From the nanoapp: routed by nanoapp ID alone.
  ContextHubMessage incoming = HalDevice::MessageFrom(kNanoappId, 6, {1, 2, 3});
  // 0x1234 is neither the client's endpoint, 11, nor the 0x9010 passed when sending, so routing by
  // endpoint would lose this message.
  incoming.hostEndPoint = 0x1234;
  ASSERT_TRUE(Delivered(Device().hub().DeliverMessage(incoming, {"android.permission.X"})));
  ASSERT_TRUE(record->WaitForMessages(1));
  EXPECT_EQ(record->Messages()[0].type, 6u);
  EXPECT_EQ(record->Messages()[0].payload, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(record->ConnectedCount(), 1);
}

// One send. The expected endpoint is not part of the row, since it is 12 whatever firstArgument
// holds; type and body must reach the hub unchanged.
struct SendCase {
  const char* name;
  char16_t firstArgument;
  int type;
  std::vector<uint8_t> body;
};

// Names the case in the test list and in failure reports.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class NanoappClientHalSendTest : public HalDeviceClientTest,
                                 public ::testing::WithParamInterface<SendCase> {};

TEST_P(NanoappClientHalSendTest, CarriesTheClientsOwnEndpointAndTheGivenBytes) {
  constexpr char16_t kEndpoint = 12;
  const SendCase& param = GetParam();
  Device().hub().SetNanoapps(HalDevice::Nanoapps({kNanoappId}));
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kEndpoint);
  // ConnectClient returns once the list has been asked for, which can be before the answer has
  // arrived. Waiting here puts the sends after the initialization.
  ASSERT_TRUE(client->record().WaitForConnected(1));

  // size 0 with a pointer that must not be read.
  const uint8_t unused = 0xEE;
  // If the client ignored the size of 0 and read through the pointer, 0xEE would show up in a body
  // that is expected to be empty.
  const void* data = param.body.empty() ? &unused : param.body.data();
  ASSERT_TRUE(client->SendNanoappMessage(param.firstArgument, param.type, data,
                                         static_cast<unsigned>(param.body.size())));
  ASSERT_TRUE(Device().WaitForCalls(Method::kSendMessageToHub, 1, start_, kClientWait));
  const auto sent = Device().CallsSince(Method::kSendMessageToHub, start_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.hostEndPoint, kEndpoint);
  EXPECT_EQ(sent[0].message.nanoappId, static_cast<int64_t>(kNanoappId));
  EXPECT_EQ(sent[0].message.messageType, param.type);
  EXPECT_EQ(sent[0].message.messageBody, param.body);

  // The hub's refusal has to come back to the caller as a false result, for an empty body as for a
  // filled one.
  Device().hub().SetRefuseSendMessage(true);
  EXPECT_FALSE(client->SendNanoappMessage(param.firstArgument, param.type, data,
                                          static_cast<unsigned>(param.body.size())));
}

// A pattern in which neighbouring bytes differ, so shifted or lost bytes show up in the
// comparison. Values wrap at 256: byte 0 is 7, byte 1 is 38, and byte 9 is 286 - 256 = 30.
std::vector<uint8_t> Bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

// The 300-byte body does not fit a one-byte length, which would cut it to 44. The type -5 shows
// that the sign survives the trip.
INSTANTIATE_TEST_SUITE_P(Sends, NanoappClientHalSendTest,
                         ::testing::Values(SendCase{"EmptyWithASocketEndpoint", 0x9010, 1, {}},
                                           SendCase{"ZeroEndpoint", 0, 2, {0xDE, 0xAD}},
                                           SendCase{"OwnEndpoint", 12, 3, Bytes(300)},
                                           SendCase{"NegativeType", 0x9022, -5, {0}}),
                         [](const ::testing::TestParamInfo<SendCase>& info) {
                           // gtest makes this part of the test's name, so row names must be unique
                           // and free of spaces and punctuation.
                           return info.param.name;
                         });

TEST_F(NanoappClientHalTest, FailedEndpointRegistrationIsRetriedOnlyWhenForced) {
  constexpr char16_t kEndpoint = 13;
  // Set before the client exists, because the registration is tried as soon as the first nanoapp
  // list arrives.
  Device().RefuseEndpoint(kEndpoint);
  Device().hub().SetNanoapps(HalDevice::Nanoapps({kNanoappId}));
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, kEndpoint);
  const std::string failed = Format("Failed to register endpoint id %i for Nanoapp 0x%llx",
                                    static_cast<int>(kEndpoint), (unsigned long long)kNanoappId);
  // A refused registration gives no onNanoappConnected to wait for, so the error line is the sign
  // that the attempt is over.
  ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, failed));
  EXPECT_EQ(client->record().ConnectedCount(), 0);
  ASSERT_EQ(Device().CallsSince(Method::kOnHostEndpointConnected, start_).size(), 1u);

  const std::string skipped =
      Format("Nanoapp 0x%llx is already initialized. Skip", (unsigned long long)kNanoappId);
  // The failed attempt still counts as initialized, so an unforced call only logs the skip. It
  // runs on this thread, so the line can be counted at once.
  client->InitializeNanoapp(false);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, skipped), 1u);
  // A later nanoapp list does not retry either.
  ASSERT_TRUE(Delivered(Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kNanoappId}))));
  // One skip from the direct call and one from the list. Delivered returns after the client's
  // callback has, so no further wait is needed.
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, skipped), 2u);
  EXPECT_EQ(Device().CallsSince(Method::kOnHostEndpointConnected, start_).size(), 1u);

  Device().hub().SetRefuseEndpoint(kEndpoint, false);
  // Forcing passes over the initialized state and registers again, now that the hub accepts the
  // endpoint: the second record is accepted and onNanoappConnected runs for the first time.
  client->InitializeNanoapp(true);
  EXPECT_EQ(client->record().ConnectedCount(), 1);
  const auto endpoints = Device().CallsSince(Method::kOnHostEndpointConnected, start_);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[1].accepted);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, failed), 1u);
}

// Unlike on the socket path, where a list without the nanoapp starts a disconnect, the client here
// stays registered and can be initialized by a later list.
TEST_F(NanoappClientHalTest, ListWithoutTheNanoappLeavesTheClientWaiting) {
  Device().hub().SetNanoapps(HalDevice::Nanoapps({kOtherNanoappId}));
  android::sp<TestNanoappClient> client = ConnectClient(kNanoappId, 14);
  ASSERT_TRUE(Device().WaitForCalls(Method::kQueryNanoapps, 1, start_, kClientWait));
  // The query is recorded before its answer is necessarily delivered. Without joining the
  // deliveries, the zero counts below could pass merely because the list had not arrived.
  Device().hub().JoinDeliveries();
  EXPECT_EQ(client->record().ConnectedCount(), 0);
  EXPECT_TRUE(Device().CallsSince(Method::kOnHostEndpointConnected, start_).empty());

  // The nanoapp turns up in a later list.
  ASSERT_TRUE(Delivered(Device().hub().DeliverNanoappInfo(HalDevice::Nanoapps({kNanoappId}))));
  EXPECT_EQ(client->record().ConnectedCount(), 1);
  // A missing nanoapp must not be taken for a missing HAL, which is what would send the client to
  // the socket.
  EXPECT_FALSE(logs_.Has(ANDROID_LOG_WARN, kKovaTag,
                         "Failed to initialize a binder connection to CHRE HAL. Fall back to use "
                         "a socket client"));
}

}  // namespace
}  // namespace test
}  // namespace kova
