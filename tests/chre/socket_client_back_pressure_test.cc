// SocketClient senders under back-pressure: a server that stops reading lets
// the client's send buffer fill. A send on the full buffer then fails when the
// send time-out has passed, or at once when the client disconnects, and nobody
// else waits for it: not the client's own receive thread, not another client
// of the same server, not the HAL client's threads.
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/HostEndpointInfo.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binder_standin/service_control.h"
#include "chre/hal_client.h"
#include "chre/socket_client.h"
#include "sim/fake_context_hub.h"
#include "sim/private_namespace.h"
#include "sim/recording_hub_callback.h"
#include "sim/seqpacket_server.h"
#include "tests/support/errno_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/reserved_sockets.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using android::sp;
using android::chre::SocketClient;
using kova::sim::SeqpacketServer;
using kova::test::ErrnoText;
using kova::test::kChreTag;
using kova::test::LogCapture;
using kova::test::SleepingSyscall;
using kova::test::WaitUntil;
using Packet = std::vector<uint8_t>;

constexpr auto kWait = std::chrono::seconds(20);
constexpr size_t kPacketSize = 1000;
// What SocketClient asks for.
constexpr int kRequestedSendBuffer = 2097152;

std::string SendFailure(int error) {
  return "Failed to send " + std::to_string(kPacketSize) + " bytes of data: " + ErrnoText(error);
}

// Packet `number` of a sender, told apart by `tag`.
Packet Numbered(uint32_t number, uint8_t tag) {
  Packet packet(kPacketSize, tag);
  for (size_t i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(number >> (8 * i));
  return packet;
}

// Records the packets that a client receives.
class Inbox : public SocketClient::ICallbacks {
 public:
  void onMessageReceived(const void* data, size_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
      std::lock_guard<std::mutex> lock(mu_);
      packets_.emplace_back(bytes, bytes + length);
    }
    changed_.notify_all();
  }
  void onConnected() override {}

  std::vector<Packet> Packets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }
  bool WaitForCount(size_t count) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return packets_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Packet> packets_;
};

// A SocketClient with its test seams reachable.
class TestClient : public SocketClient {
 public:
  using SocketClient::TestHooks;
  TestClient() = default;
  explicit TestClient(TestHooks hooks) : SocketClient(std::move(hooks)) {}
};

// Sends numbered packets on a thread of its own until a send fails.
class Sender {
 public:
  Sender(SocketClient* client, uint8_t tag)
      : client_(client), thread_([this, tag] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          for (uint32_t number = 0;; ++number) {
            const Packet packet = Numbered(number, tag);
            if (!client_->sendMessage(packet.data(), packet.size())) break;
            ++sent_;
          }
          {
            std::lock_guard<std::mutex> lock(mu_);
            ended_ = true;
          }
          changed_.notify_all();
        }) {}
  // Disconnects the client, which ends a waiting send at once, and joins.
  ~Sender() {
    client_->disconnect();
    thread_.join();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Waits until the sender sleeps in a send: the buffer is full. A sender
  // that starts behind another may find it full at its first send.
  bool WaitUntilBlocked() const {
    return WaitUntil([&] { return SleepingSyscall(tid_) == SYS_sendto; }, kWait);
  }
  bool WaitForEnd() const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return ended_; });
  }
  bool ended() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }
  // Packets sent before the failed one.
  uint32_t sent() const { return sent_; }

 private:
  SocketClient* const client_;
  std::atomic<pid_t> tid_{0};
  std::atomic<uint32_t> sent_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

class SocketClientBackPressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_RESERVED_SOCKETS();
    server_ = std::make_unique<SeqpacketServer>(kova::sim::UniqueSocketName("back-pressure"));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  size_t Count(int priority, const std::string& message) const {
    return logs_.Count(priority, kChreTag, message);
  }

  LogCapture logs_;
  std::unique_ptr<SeqpacketServer> server_;
};

// What fills: every packet that the server has not read counts against the
// client's own send buffer with the size of its kernel buffer (2304 bytes for
// one of 1000 bytes). The kernel caps the requested 2 MiB at
// net.core.wmem_max and doubles it, so 4 MiB hold about 1800 of these packets
// where that limit allows. The server's receive buffer and the datagram queue
// limit do not bound a connected sequenced-packet pair.
TEST_F(SocketClientBackPressureTest, SendOnAFullBufferFailsAfterTheTimeOutAndWorksOnceReadAgain) {
  server_->SetReading(false);
  std::mutex mu;
  bool optionsRead = false;  // guarded by mu, and so are the two below
  timeval sendTimeout = {-1, -1};
  int sendBuffer = -1;
  TestClient::TestHooks hooks;
  hooks.beforeSend = [&](int fd) {
    std::lock_guard<std::mutex> lock(mu);
    if (optionsRead) return;
    optionsRead = true;
    socklen_t length = sizeof(sendTimeout);
    getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, &length);
    length = sizeof(sendBuffer);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length);
  };
  TestClient client(std::move(hooks));
  const sp<Inbox> inbox = new Inbox;
  ASSERT_TRUE(client.connect(server_->name().c_str(), inbox));
  ASSERT_TRUE(server_->WaitForConnections(1));

  uint32_t sent;
  {
    Sender sender(&client, 1);
    // Bounded: the send on the full buffer gives up by itself.
    ASSERT_TRUE(sender.WaitForEnd());
    sent = sender.sent();
    // The buffer is emptied before the sender's destructor disconnects.
    server_->SetReading(true);
    ASSERT_TRUE(server_->WaitForPackets(0, sent));
    EXPECT_TRUE(client.isConnected()) << "a time-out leaves the connection up";
    const Packet next = Numbered(sent, 1);
    EXPECT_TRUE(client.sendMessage(next.data(), next.size()));
    ASSERT_TRUE(server_->WaitForPackets(0, sent + 1));
  }
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(logs_.Messages(kChreTag),
            (std::vector<std::string>{SendFailure(EAGAIN), "Waiting for RX thread to exit"}));
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, SendFailure(EAGAIN)), 1u);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(sendTimeout.tv_sec, 3);
    EXPECT_EQ(sendTimeout.tv_usec, 0);
    long wmemMax = 0;
    if (std::ifstream("/proc/sys/net/core/wmem_max") >> wmemMax) {
      EXPECT_EQ(sendBuffer, 2 * std::min<long>(kRequestedSendBuffer, wmemMax));
    }
  }
  // Every packet that was taken arrived once, in order; the refused one is
  // not among them, and the send after the drain follows the others.
  const std::vector<Packet> received = server_->Packets(0);
  ASSERT_EQ(received.size(), sent + 1);
  for (uint32_t number = 0; number <= sent; ++number) {
    ASSERT_EQ(received[number], Numbered(number, 1)) << "packet " << number;
  }
}

// A HAL client on a fake hub, beside the socket clients.
class HalSide {
 public:
  HalSide() {
    binder_standin::ResetServiceManager();
    hub_ = ndk::SharedRefBase::make<kova::sim::FakeContextHub>();
    user_ = ndk::SharedRefBase::make<kova::sim::RecordingHubCallback>("BackPressureTest");
    hub_->Publish();
    client_ = android::chre::HalClient::create(user_, 0);
  }
  ~HalSide() {
    binder_standin::CancelServiceWaits();
    client_.reset();
    hub_->JoinDeliveries();
    binder_standin::ResetServiceManager();
    EXPECT_TRUE(binder_standin::WaitForDeathNotifications(std::chrono::seconds(10)));
  }
  HalSide(const HalSide&) = delete;
  HalSide& operator=(const HalSide&) = delete;

  bool Connect() {
    aidl::android::hardware::contexthub::HostEndpointInfo endpoint;
    endpoint.hostEndpointId = 5;
    endpoint.type = aidl::android::hardware::contexthub::HostEndpointInfo::Type::NATIVE;
    return client_ != nullptr && client_->connect() && client_->connectEndpoint(endpoint).isOk();
  }

  // A message to the hub and one from it, through the HAL client's threads.
  bool RoundTrip() {
    aidl::android::hardware::contexthub::ContextHubMessage message;
    message.nanoappId = 0x5A656E7472001010;
    message.hostEndPoint = 5;
    message.messageType = 1;
    message.messageBody = {1, 2, 3};
    using Method = kova::sim::FakeContextHub::Method;
    const size_t sent = hub_->Count(Method::kSendMessageToHub);
    const size_t received = user_->Count("handleContextHubMessage");
    if (!client_->sendMessage(message).isOk() ||
        !hub_->WaitForCount(Method::kSendMessageToHub, sent + 1)) {
      return false;
    }
    const std::shared_future<bool> delivery = hub_->DeliverMessage(message);
    return delivery.wait_for(kWait) == std::future_status::ready && delivery.get() &&
           user_->WaitForCount("handleContextHubMessage", received + 1);
  }

 private:
  std::shared_ptr<kova::sim::FakeContextHub> hub_;
  std::shared_ptr<kova::sim::RecordingHubCallback> user_;
  std::unique_ptr<android::chre::HalClient> client_;
};

TEST_F(SocketClientBackPressureTest, BlockedSendersHoldUpNobodyAndDisconnectWakesThemAtOnce) {
  HalSide hal;
  ASSERT_TRUE(hal.Connect());
  // The stalled client's sends wait an hour: within the test only the
  // disconnect can end them.
  TestClient::TestHooks hooks;
  hooks.sendTimeout = std::chrono::hours(1);
  TestClient stalled(std::move(hooks));
  const sp<Inbox> stalledInbox = new Inbox;
  ASSERT_TRUE(stalled.connect(server_->name().c_str(), stalledInbox));
  ASSERT_TRUE(server_->WaitForConnections(1));
  ASSERT_TRUE(server_->SetReading(0, false));
  // Another client of the same server, whose connection is still read.
  TestClient served;
  const sp<Inbox> servedInbox = new Inbox;
  ASSERT_TRUE(served.connect(server_->name().c_str(), servedInbox));
  ASSERT_TRUE(server_->WaitForConnections(2));

  {
    Sender first(&stalled, 1);
    Sender second(&stalled, 2);
    ASSERT_TRUE(first.WaitUntilBlocked());
    ASSERT_TRUE(second.WaitUntilBlocked());

    // Everything else goes on while both senders wait. Bounded: should
    // anything wait for the senders, the disconnect below frees it.
    auto others = std::async(std::launch::async, [&] {
      // The stalled client's own receive thread still delivers.
      const Packet toStalled = Numbered(7, 3);
      ASSERT_TRUE(server_->Send(0, toStalled));
      ASSERT_TRUE(stalledInbox->WaitForCount(1));
      EXPECT_EQ(stalledInbox->Packets()[0], toStalled);
      // The other client sends and receives.
      const Packet fromServed = Numbered(8, 4);
      ASSERT_TRUE(served.sendMessage(fromServed.data(), fromServed.size()));
      ASSERT_TRUE(server_->WaitForPackets(1, 1));
      EXPECT_EQ(server_->Packets(1)[0], fromServed);
      ASSERT_TRUE(server_->Send(1, toStalled));
      ASSERT_TRUE(servedInbox->WaitForCount(1));
      // So does the HAL client.
      EXPECT_TRUE(hal.RoundTrip());
    });
    EXPECT_EQ(others.wait_for(kWait), std::future_status::ready) << "held up by the senders";
    // All the while both senders waited.
    EXPECT_FALSE(first.ended());
    EXPECT_FALSE(second.ended());

    auto stopping = std::async(std::launch::async, [&] { stalled.disconnect(); });
    ASSERT_EQ(stopping.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(first.WaitForEnd());
    EXPECT_TRUE(second.WaitForEnd());
    others.get();
  }
  // Woken by the shutdown, not by their time-out.
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, SendFailure(EPIPE)), 2u);
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, SendFailure(EAGAIN)), 0u);
  EXPECT_FALSE(stalled.isConnected());
  // The other connection is untouched.
  EXPECT_TRUE(served.isConnected());
  const Packet after = Numbered(9, 4);
  EXPECT_TRUE(served.sendMessage(after.data(), after.size()));
  EXPECT_TRUE(server_->WaitForPackets(1, 2));
  EXPECT_FALSE(server_->PeerClosed(1));
}

}  // namespace
