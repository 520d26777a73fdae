// Nanoapp clients on the socket path whose daemon stops reading one of them.
// That client's sends fail once the send time-out has passed, and while its
// sender waits, its own receive thread, the other client of the daemon and
// the reporter carry on; once the daemon reads again, its sends go through.
#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reporting/kova_reporter.h"
#include "tests/framework/nanoapp_client_fixture.h"
#include "tests/support/errno_text.h"
#include "tests/support/threads.h"

namespace kova {
namespace test {
namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using sim::FakeChreDaemon;

constexpr uint64_t kStalledNanoappId = 0x5A656E7472004101;
constexpr uint64_t kServedNanoappId = 0x5A656E7472004102;
constexpr char16_t kStalledEndpoint = 0x9101;
constexpr char16_t kServedEndpoint = 0x9102;
// Messages of the test: what the stalled client sends, what makes it report
// an atom, and a ping that the daemon answers with a pong.
constexpr uint32_t kFillType = 1;
constexpr uint32_t kReportType = 40;
constexpr uint32_t kPingType = 50;
constexpr uint32_t kPongType = 51;
constexpr int32_t kAtomId = 100999;
// Rounds of checks tried while the sender waits; see below.
constexpr int kMaxRounds = 3;

// Sends empty messages from a client on a thread of its own, one after
// another, until stopped; counts the sends that went out and those that failed.
class MessageSender {
 public:
  explicit MessageSender(TestNanoappClient* client)
      : client_(client), thread_([this] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          while (!stop_) {
            if (client_->SendNanoappMessage(kStalledEndpoint, kFillType, nullptr, 0)) {
              ++sent_;
            } else {
              ++failed_;
            }
            ++returned_;
          }
        }) {}
  // Ends after the send under way, which the send time-out bounds.
  ~MessageSender() { Stop(); }
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether the sender sleeps in a send (on a full buffer) after one went out.
  bool Blocked() const { return sent_ > 0 && SleepingSyscall(tid_) == SYS_sendto; }
  int sent() const { return sent_; }
  int failed() const { return failed_; }
  // Sends that have returned.
  int returned() const { return returned_; }

 private:
  TestNanoappClient* const client_;
  std::atomic<bool> stop_{false};
  std::atomic<pid_t> tid_{0};
  std::atomic<int> sent_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> returned_{0};
  std::thread thread_;  // last: starts once the rest is built
};

VendorAtom AtomOf(const ClientRecord::Message& message) {
  VendorAtom atom;
  atom.atomId = kAtomId;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(message.payload.at(0))};
  return atom;
}

using BackPressureTest = SocketPathTest;

TEST_F(BackPressureTest, AStalledConnectionFailsOnlyItsOwnSendsAndRecoversWhenRead) {
  daemon_->SetNanoapps({kStalledNanoappId, kServedNanoappId});
  daemon_->SetMessageHook([this](const FakeChreDaemon::ReceivedMessage& message) {
    if (message.messageType == kPingType) {
      daemon_->SendNanoappMessageTo(message.connection, message.nanoappId, kPongType,
                                    message.payload);
    }
  });
  auto stalledRecord = std::make_shared<ClientRecord>();
  // The feature of the stalled client reports an atom from its receive thread.
  stalledRecord->SetMessageHook([](const ClientRecord::Message& message) {
    if (message.type == kReportType) KovaReporter::reportVendorAtom(AtomOf(message));
  });
  android::sp<TestNanoappClient> stalled = ConnectClient(kStalledNanoappId, 71, stalledRecord);
  ASSERT_TRUE(stalled->record().WaitForConnected(1));
  // The only connection so far is the stalled client's: number 0.
  ASSERT_EQ(daemon_->ConnectionsAccepted(), 1u);
  android::sp<TestNanoappClient> served = ConnectClient(kServedNanoappId, 72);
  ASSERT_TRUE(served->record().WaitForConnected(1));
  logs_.Clear();  // the fall-back warnings of the two clients
  ASSERT_TRUE(daemon_->SetReading(0, false));

  MessageSender sender(stalled.get());
  // While the sender waits on the full buffer, the rest goes on. A round of
  // checks counts when no send of the sender returned during it; a machine
  // too busy to finish a round within one send time-out tries again with the
  // next send. (A lock held across a send would make every round fail.)
  int rounds = 0;
  bool withinOneSend = false;
  while (!withinOneSend && rounds < kMaxRounds) {
    ++rounds;
    ASSERT_TRUE(WaitUntil([&] { return sender.Blocked(); }, kClientWait));
    const int returned = sender.returned();
    // The stalled client's receive thread delivers, and its feature reports.
    const uint8_t round = static_cast<uint8_t>(rounds);
    ASSERT_TRUE(daemon_->SendNanoappMessageTo(0, kStalledNanoappId, kReportType, {round}));
    ASSERT_TRUE(stalled->record().WaitForMessages(static_cast<size_t>(rounds)));
    ASSERT_TRUE(WaitForNewAtoms(static_cast<size_t>(rounds)));
    // The other client sends and hears back.
    ASSERT_TRUE(served->SendNanoappMessage(kServedEndpoint, kPingType, &round, 1));
    ASSERT_TRUE(served->record().WaitForMessages(static_cast<size_t>(rounds)));
    withinOneSend = sender.returned() == returned;
  }
  EXPECT_TRUE(withinOneSend) << rounds << " rounds, each outlasting a send";
  // Bounded: a send on the full buffer gives up by itself.
  ASSERT_TRUE(WaitUntil([&] { return sender.failed() > 0; }, kClientWait));

  ASSERT_TRUE(daemon_->SetReading(0, true));
  sender.Stop();
  const int sent = sender.sent();
  const int failed = sender.failed();
  // The daemon gets every message that was taken, and the pings.
  ASSERT_TRUE(daemon_->WaitForMessages(static_cast<size_t>(sent + rounds)));
  ASSERT_TRUE(stalled->SendNanoappMessage(kStalledEndpoint, kFillType, nullptr, 0))
      << "sends go through once the daemon reads";
  ASSERT_TRUE(daemon_->WaitForMessages(static_cast<size_t>(sent + rounds + 1)));

  size_t fromStalled = 0;
  for (const FakeChreDaemon::ReceivedMessage& message : daemon_->Messages()) {
    if (message.connection != 0) continue;
    ++fromStalled;
    EXPECT_EQ(message.nanoappId, kStalledNanoappId);
    EXPECT_EQ(message.messageType, kFillType);
  }
  EXPECT_EQ(fromStalled, static_cast<size_t>(sent + 1));
  // Each failed send logged the time-out, and nothing else went wrong.
  const std::vector<FakeChreDaemon::Packet> packets = daemon_->Packets(0);
  const std::string failure = Format("Failed to send %zu bytes of data: %s", packets.back().size(),
                                     ErrnoText(EAGAIN).c_str());
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kChreTag, failure), static_cast<size_t>(failed));
  for (const LogLine& line : logs_.Lines()) {
    if (line.priority >= ANDROID_LOG_WARN && line.message != failure) {
      ADD_FAILURE() << line.tag << ": " << line.message;
    }
  }
  // The atoms went out while the sender waited.
  const std::vector<VendorAtom> atoms = NewAtoms();
  ASSERT_EQ(atoms.size(), static_cast<size_t>(rounds));
  for (const VendorAtom& atom : atoms) EXPECT_EQ(atom.atomId, kAtomId);
}

}  // namespace
}  // namespace test
}  // namespace kova
