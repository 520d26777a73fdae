// The feature clients on the socket path, against the fake CHRE daemon: each
// client's messages carry its own socket endpoint (the argument that it
// passes to SendNanoappMessage), not its HAL endpoint.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"
#include "clients/structural_health_client.h"
#include "tests/framework/nanoapp_client_fixture.h"

namespace kova {
namespace test {
namespace {

// A display state file that says "On", so that the barometric peak client
// enables its nanoapp; removed with the object.
class DisplayOnFile {
 public:
  DisplayOnFile() {
    char name[] = "/tmp/kova-display-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      path_ = name;
      const bool written = write(fd, "On\n", 3) == 3;
      close(fd);
      if (!written) path_.clear();
    }
  }
  ~DisplayOnFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  DisplayOnFile(const DisplayOnFile&) = delete;
  DisplayOnFile& operator=(const DisplayOnFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct EndpointCase {
  const char* name;
  uint64_t nanoappId;
  // The messages that the client sends once its nanoapp is listed, by type;
  // each must carry `endpoint`.
  std::vector<uint32_t> types;
  uint16_t endpoint;
  std::function<android::sp<NanoappClient>(const DisplayOnFile&)> create;
};

void PrintTo(const EndpointCase& param, std::ostream* os) { *os << param.name; }

class ClientSocketEndpointTest : public SocketPathTest,
                                 public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(ClientSocketEndpointTest, MessagesCarryTheClientsSocketEndpoint) {
  const EndpointCase& param = GetParam();
  const DisplayOnFile display;
  ASSERT_FALSE(display.path().empty());
  daemon_->SetNanoapps({param.nanoappId});
  android::sp<NanoappClient> client = ConnectWith([&] { return param.create(display); });
  ASSERT_NE(client, nullptr);

  ASSERT_TRUE(daemon_->WaitForMessages(param.types.size()));
  const auto messages = daemon_->Messages();
  for (size_t i = 0; i < param.types.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].nanoappId, param.nanoappId);
    EXPECT_EQ(messages[i].messageType, param.types[i]);
    EXPECT_EQ(messages[i].hostEndpoint, param.endpoint);
    EXPECT_TRUE(messages[i].payload.empty());
  }
  EXPECT_EQ(logs_.CountContaining("Fall back to use a socket client"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ClientSocketEndpointTest,
    ::testing::Values(EndpointCase{"DropDetect",
                                   DropDetectClient::kNanoappId,
                                   {1},
                                   0x9010,
                                   [](const DisplayOnFile&) -> android::sp<NanoappClient> {
                                     return DropDetectClient::create();
                                   }},
                      EndpointCase{"IpHealth",
                                   IpHealthClient::kNanoappId,
                                   {1},
                                   0x9022,
                                   [](const DisplayOnFile& display) -> android::sp<NanoappClient> {
                                     // create() with the test's display state file.
                                     android::sp<IpHealthClient> client =
                                         NanoappClient::Make<IpHealthClient>(display.path());
                                     return client->ConnectToNanoapp() ? client : nullptr;
                                   }},
                      EndpointCase{"MotionStateDetect",
                                   0x5A656E747200101B,
                                   {0},
                                   0x9011,
                                   [](const DisplayOnFile&) -> android::sp<NanoappClient> {
                                     return MotionStateDetectClient::create();
                                   }},
                      // Enables the aggregation, then flushes at once.
                      EndpointCase{"StructuralHealth",
                                   0x5A656E7472001059,
                                   {1, 3},
                                   0x9012,
                                   [](const DisplayOnFile&) -> android::sp<NanoappClient> {
                                     return StructuralHealthClient::create();
                                   }}),
    [](const ::testing::TestParamInfo<EndpointCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace kova
