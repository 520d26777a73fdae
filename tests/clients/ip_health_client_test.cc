// IpHealthClient on the HAL path, with the real reporter and the fake stats
// service: the scale constants, the buckets, the peak messages' log line and
// atom 100047, and the nanoapp's enable state following the display (atoms
// 100046), including failed sends and a polling thread that cannot start.
#include "clients/ip_health_client.h"

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/frameworks/stats/VendorAtomValue.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "sim/faults/faults.h"
#include "sim/private_namespace.h"
#include "tests/support/hal_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/payload_bytes.h"

namespace {

using aidl::android::frameworks::stats::VendorAtom;
using aidl::android::frameworks::stats::VendorAtomValue;
using aidl::android::hardware::contexthub::AsyncEventType;
using kova::faults::Call;
using kova::faults::Fault;
using kova::test::FloatBits;
using kova::test::HalDevice;
using kova::test::HalOutage;
using kova::test::kKovaTag;
using kova::test::LogCapture;
using State = DisplayStateListener::DisplayState;

constexpr uint64_t kNanoappId = 0x5A656E7472001022;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<uint8_t> PeakBytes(float magnitude, float duration, size_t size = 8) {
  std::vector<uint8_t> bytes(size, 0xEE);
  const uint32_t words[2] = {FloatBits(magnitude), FloatBits(duration)};
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return bytes;
}

// The client watching a file of the test's, recording every display
// notification after the client has handled it.
class TestIpHealthClient : public IpHealthClient {
 public:
  TestIpHealthClient(const ConstructionKey& key, std::string path)
      : IpHealthClient(key, std::move(path)) {}
  // As every owner of a listener must: no notification may reach this part
  // of the object while it is destroyed.
  ~TestIpHealthClient() override { stopDisplayStatePolling(); }

  using IpHealthClient::max_log_duration_;
  using IpHealthClient::max_log_magnitude_;
  using IpHealthClient::min_log_duration_;
  using IpHealthClient::min_log_magnitude_;

  void onDisplayStateChange(State state) override {
    IpHealthClient::onDisplayStateChange(state);
    port::MutexLock lock(&mu_);
    ++notifications_;
    changed_.SignalAll();
  }

  // Waits until `count` notifications have been handled.
  bool WaitForNotifications(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    port::MutexLock lock(&mu_);
    return changed_.WaitUntil(&mu_, deadline,
                              [&]() REQUIRES(mu_) { return notifications_ >= count; });
  }
  int Notifications() {
    port::MutexLock lock(&mu_);
    return notifications_;
  }

 private:
  port::Mutex mu_;
  port::CondVar changed_;
  int notifications_ GUARDED_BY(mu_) = 0;
};

class IpHealthClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kova-ip-health-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr) << strerror(errno);
    dir_ = dir;
    path_ = dir_ + "/state";
  }
  void TearDown() override {
    if (client_ != nullptr) {
      device().hub().JoinDeliveries();
      client_.clear();
    }
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  static HalDevice& device() { return HalDevice::Get({kNanoappId}); }

  void WriteState(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  // Creates the client as create() does, over the HAL, with the display
  // state file holding `text`, and waits for the first read of the display
  // state to have been handled. After that the polling thread waits for a
  // priority event that a regular file never raises, so the test is the
  // only one to notify.
  void Connect(const std::string& text) {
    WriteState(text);
    mark_ = device().Now();
    client_ = NanoappClient::Make<TestIpHealthClient>(path_);
    ASSERT_TRUE(client_->ConnectToNanoapp());
    ASSERT_TRUE(client_->WaitForNotifications(1));
    // The nanoapp list's fan-out has returned too.
    device().hub().JoinDeliveries();
  }

  // The messages sent to the nanoapp since Connect() as (type, endpoint).
  std::vector<std::pair<int32_t, int>> Sent() {
    std::vector<std::pair<int32_t, int>> sent;
    for (const auto& message : device().SentTo(kNanoappId, mark_)) {
      EXPECT_TRUE(message.messageBody.empty());
      sent.emplace_back(message.messageType, static_cast<int>(message.hostEndPoint));
    }
    return sent;
  }

  // Waits for `count` atoms since Connect() and returns them; the reporter
  // delivers in order, so an unexpected atom shows among them.
  std::vector<VendorAtom> Atoms(size_t count) {
    EXPECT_TRUE(device().WaitForAtoms(count, mark_));
    return device().AtomsSince(mark_);
  }

  std::vector<bool> EnableAtoms(size_t count) {
    std::vector<bool> values;
    for (const VendorAtom& atom : Atoms(count)) {
      EXPECT_EQ(atom.atomId, 100046);
      EXPECT_EQ(atom.reverseDomainName, "");
      EXPECT_FALSE(atom.valuesAnnotations.has_value());
      EXPECT_EQ(atom.values.size(), 1u);
      if (atom.values.size() == 1 && atom.values[0].getTag() == VendorAtomValue::boolValue) {
        values.push_back(atom.values[0].get<VendorAtomValue::boolValue>());
      } else {
        ADD_FAILURE() << atom.toString();
      }
    }
    return values;
  }

  LogCapture logs_;
  std::string dir_;
  std::string path_;
  HalDevice::Mark mark_{};
  android::sp<TestIpHealthClient> client_;
};

using Sends = std::vector<std::pair<int32_t, int>>;
const std::pair<int32_t, int> kEnable{1, 2};   // type 1, HAL endpoint 2
const std::pair<int32_t, int> kDisable{2, 2};  // type 2, HAL endpoint 2

// -------------------------------------------------------------------------
// Scales and buckets.

TEST_F(IpHealthClientTest, ScaleEndsHaveTheirExactBits) {
  const android::sp<TestIpHealthClient> client = NanoappClient::Make<TestIpHealthClient>(path_);
  EXPECT_EQ(FloatBits(client->min_log_magnitude_), 0u);
  EXPECT_EQ(FloatBits(client->max_log_magnitude_), 0x3FE55860u);
  EXPECT_EQ(FloatBits(client->min_log_duration_), 0u);
  EXPECT_EQ(FloatBits(client->max_log_duration_), 0x3F0032CFu);
}

TEST_F(IpHealthClientTest, GetBucketIdClampsToTheRange) {
  struct Case {
    float value, min, max;
    int count;
    int bucket;
  };
  const Case table[] = {
      {0.0f, 0.0f, 1.0f, 50, 0},      {1.0f, 0.0f, 1.0f, 50, 49},  // value == max
      {0.5f, 0.0f, 1.0f, 50, 25},     {0.999f, 0.0f, 1.0f, 50, 49},
      {0.0199f, 0.0f, 1.0f, 50, 0},   {0.02f, 0.0f, 1.0f, 50, 1},
      {-0.0001f, 0.0f, 1.0f, 50, 0},  {-1e30f, 0.0f, 1.0f, 50, 0},  // below min
      {2.0f, 0.0f, 1.0f, 50, 49},     {1e30f, 0.0f, 1.0f, 50, 49},  // saturates first
      {-kInf, 0.0f, 1.0f, 50, 0},     {kInf, 0.0f, 1.0f, 50, 49},
      {-0.0f, 0.0f, 1.0f, 50, 0},     {kNan, 0.0f, 1.0f, 50, 0},
      {-7.5f, -10.0f, -5.0f, 10, 5},  // negative range
      {-10.0f, -10.0f, -5.0f, 10, 0}, {-5.0f, -10.0f, -5.0f, 10, 9},
      {-11.0f, -10.0f, -5.0f, 10, 0}, {3.0f, 2.0f, 4.0f, 4, 2},
      {3.9f, 2.0f, 4.0f, 1, 0},  // one bucket
      {0.5f, 0.0f, 1.0f, 0, 0},  // no bucket at all
      {0.5f, 0.0f, 1.0f, -3, 0},      {0.5f, 0.0f, 1.0f, std::numeric_limits<int>::min(), 0},
  };
  const android::sp<TestIpHealthClient> client = NanoappClient::Make<TestIpHealthClient>(path_);
  for (const Case& c : table) {
    SCOPED_TRACE(::testing::Message()
                 << c.value << " in [" << c.min << ", " << c.max << "] / " << c.count);
    EXPECT_EQ(client->getBucketId(c.value, c.min, c.max, c.count), c.bucket);
  }
}

TEST_F(IpHealthClientTest, MagnitudeAndDurationBuckets) {
  struct Case {
    float value;
    int bucket;
  };
  const Case magnitudes[] = {
      {1.0f, 19}, {0.1f, 2},   {0.5f, 11}, {2.0f, 30}, {3.0f, 38}, {4.0f, 44},
      {5.0f, 49}, {10.0f, 49}, {4.9f, 49}, {-1.0f, 0}, {0.0f, 0},  {0.03f, 0},
      {0.04f, 1}, {4.7f, 48},  {kInf, 49}, {-kInf, 0}, {kNan, 0},  {-0.0f, 0},
  };
  const Case durations[] = {
      {100.0f, 9},  {50.0f, 4},    {200.0f, 18}, {500.0f, 40}, {600.0f, 46}, {649.0f, 49},
      {650.0f, 49}, {1000.0f, 49}, {10.0f, 0},   {5.0f, 0},    {0.0f, 0},    {-5.0f, 0},
      {10.2f, 1},   {630.0f, 48},  {kInf, 49},   {-kInf, 0},   {kNan, 0},
  };
  const android::sp<TestIpHealthClient> client = NanoappClient::Make<TestIpHealthClient>(path_);
  for (const Case& c : magnitudes) {
    SCOPED_TRACE(::testing::Message() << c.value << " hPa");
    EXPECT_EQ(client->magnitudeBucketId(c.value), c.bucket);
  }
  for (const Case& c : durations) {
    SCOPED_TRACE(::testing::Message() << c.value << " ms");
    EXPECT_EQ(client->durationBucketId(c.value), c.bucket);
  }
}

// -------------------------------------------------------------------------
// Messages from the nanoapp.

TEST_F(IpHealthClientTest, PeaksAreLoggedAndReportedWithTheirBuckets) {
  struct Case {
    float magnitude, duration;
    size_t size;
    std::string magnitudeText, durationText;
    int magnitudeBucket, durationBucket;
  };
  const Case table[] = {
      {1.0f, 100.0f, 8, "1.000000", "100.000000", 19, 9},
      {0.1f, 50.0f, 8, "0.100000", "50.000000", 2, 4},
      {0.5f, 200.0f, 8, "0.500000", "200.000000", 11, 18},
      {2.0f, 500.0f, 8, "2.000000", "500.000000", 30, 40},
      {3.0f, 600.0f, 8, "3.000000", "600.000000", 38, 46},
      {4.0f, 649.0f, 8, "4.000000", "649.000000", 44, 49},
      {5.0f, 650.0f, 8, "5.000000", "650.000000", 49, 49},
      {10.0f, 1000.0f, 8, "10.000000", "1000.000000", 49, 49},
      {4.9f, 10.0f, 8, "4.900000", "10.000000", 49, 0},
      // Raw values are logged and reported unclamped.
      {-1.0f, -20.0f, 8, "-1.000000", "-20.000000", 0, 0},
      {kNan, 100.0f, 8, "nan", "100.000000", 0, 9},
      {1.0f, kNan, 8, "1.000000", "nan", 19, 0},
      {kInf, -kInf, 8, "inf", "-inf", 49, 0},
      // Longer payloads: only the first 8 bytes count.
      {2.0f, 200.0f, 12, "2.000000", "200.000000", 30, 18},
  };
  Connect("Off\n");
  size_t expected_atoms = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(::testing::Message() << c.magnitudeText << " hPa, " << c.durationText << " ms");
    logs_.Clear();
    ASSERT_TRUE(device().FromNanoapp(kNanoappId, 3, PeakBytes(c.magnitude, c.duration, c.size)));
    const std::string line = "Barometric peak detected: magnitude = " + c.magnitudeText +
                             " hPa (bucket: " + std::to_string(c.magnitudeBucket) +
                             "), duration = " + c.durationText +
                             " ms (bucket: " + std::to_string(c.durationBucket) + ").";
    EXPECT_EQ(logs_.Messages(kKovaTag), std::vector<std::string>{line});
    EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, line));

    const std::vector<VendorAtom> atoms = Atoms(++expected_atoms);
    ASSERT_EQ(atoms.size(), expected_atoms);
    const VendorAtom& atom = atoms.back();
    EXPECT_EQ(atom.atomId, 100047);
    EXPECT_EQ(atom.reverseDomainName, "");
    EXPECT_FALSE(atom.valuesAnnotations.has_value());
    ASSERT_EQ(atom.values.size(), 4u);
    ASSERT_EQ(atom.values[0].getTag(), VendorAtomValue::floatValue);
    EXPECT_EQ(FloatBits(atom.values[0].get<VendorAtomValue::floatValue>()), FloatBits(c.magnitude));
    EXPECT_EQ(atom.values[1], VendorAtomValue::make<VendorAtomValue::intValue>(c.magnitudeBucket));
    ASSERT_EQ(atom.values[2].getTag(), VendorAtomValue::floatValue);
    EXPECT_EQ(FloatBits(atom.values[2].get<VendorAtomValue::floatValue>()), FloatBits(c.duration));
    EXPECT_EQ(atom.values[3], VendorAtomValue::make<VendorAtomValue::intValue>(c.durationBucket));
  }
}

TEST_F(IpHealthClientTest, OtherMessagesAreUnhandled) {
  struct Case {
    uint32_t type;
    size_t size;
  };
  const Case table[] = {{3, 7}, {3, 0}, {1, 8}, {2, 8}, {4, 8}, {0, 0}, {100, 16}};
  Connect("Off\n");
  for (const Case& c : table) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.size << " bytes");
    logs_.Clear();
    ASSERT_TRUE(device().FromNanoapp(kNanoappId, c.type, std::vector<uint8_t>(c.size, 0x3F)));
    const std::string line = "Unhandled nanoapp message type: " + std::to_string(c.type);
    EXPECT_EQ(logs_.Messages(kKovaTag), std::vector<std::string>{line});
    EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kKovaTag, line));
  }
  // Then one peak: it is the first atom since the connection.
  ASSERT_TRUE(device().FromNanoapp(kNanoappId, 3, PeakBytes(1.0f, 100.0f)));
  const std::vector<VendorAtom> atoms = Atoms(1);
  ASSERT_EQ(atoms.size(), 1u);
  EXPECT_EQ(atoms[0].atomId, 100047);
  EXPECT_TRUE(Sent().empty());
}

// -------------------------------------------------------------------------
// The nanoapp follows the display.

TEST_F(IpHealthClientTest, DisplayOnAtConnectionEnablesTheNanoapp) {
  Connect("On\n");
  EXPECT_EQ(Sent(), Sends{kEnable});
  EXPECT_EQ(EnableAtoms(1), std::vector<bool>{true});
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_INFO, kKovaTag, "Enabling ip_health nanoapp."));
}

TEST_F(IpHealthClientTest, RepeatedStatesSendNothing) {
  Connect("On\n");  // ON
  client_->onDisplayStateChange(State::ON);
  client_->onDisplayStateChange(State::LP);
  client_->onDisplayStateChange(State::OFF);
  client_->onDisplayStateChange(State::ON);
  EXPECT_EQ(Sent(), (Sends{kEnable, kDisable, kEnable}));
  EXPECT_EQ(EnableAtoms(3), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, "Enabling ip_health nanoapp."), 2u);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, "Disabling ip_health nanoapp."), 1u);

  // Both LP and OFF disable.
  client_->onDisplayStateChange(State::OFF);
  client_->onDisplayStateChange(State::ON);
  client_->onDisplayStateChange(State::LP);
  EXPECT_EQ(Sent(), (Sends{kEnable, kDisable, kEnable, kDisable, kEnable, kDisable}));
  EXPECT_EQ(EnableAtoms(6), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(IpHealthClientTest, FirstOffSendsNothing) {
  Connect("Off\n");
  client_->onDisplayStateChange(State::LP);
  client_->onDisplayStateChange(State::ON);
  // ENABLE is the first message since the connection, its atom the first.
  EXPECT_EQ(Sent(), Sends{kEnable});
  EXPECT_EQ(EnableAtoms(1), std::vector<bool>{true});
  EXPECT_EQ(logs_.CountContaining("abling ip_health nanoapp."), 1u);
}

TEST_F(IpHealthClientTest, FailedSendKeepsTheStateAndIsRetried) {
  Connect("Off\n");
  device().hub().SetRefuseSendMessage(true);
  client_->onDisplayStateChange(State::ON);
  client_->onDisplayStateChange(State::ON);  // still disabled: tries again
  device().hub().SetRefuseSendMessage(false);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, "Failed to send ENABLE to ip_health nanoapp."),
            2u);
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, "Enabling ip_health nanoapp."), 2u);
  EXPECT_TRUE(Sent().empty());

  client_->onDisplayStateChange(State::ON);
  EXPECT_EQ(Sent(), Sends{kEnable});

  device().hub().SetRefuseSendMessage(true);
  client_->onDisplayStateChange(State::LP);
  device().hub().SetRefuseSendMessage(false);
  EXPECT_EQ(
      logs_.Count(ANDROID_LOG_ERROR, kKovaTag, "Failed to send DISABLE to ip_health nanoapp."), 1u);
  client_->onDisplayStateChange(State::OFF);
  EXPECT_EQ(Sent(), (Sends{kEnable, kDisable}));
  // No atom for the refused sends.
  EXPECT_EQ(EnableAtoms(2), (std::vector<bool>{true, false}));
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, "Disabling ip_health nanoapp."), 2u);
}

// While the HAL is away a display change fails its send at once: neither
// the display thread nor the client's destruction waits for the HAL.
TEST_F(IpHealthClientTest, DuringAHalOutageADisplayChangeFailsAtOnce) {
  Connect("On\n");
  // Before the HAL's return, so that it comes back first should a wait fail.
  std::future<void> changed;
  std::future<void> destroyed;
  const HalOutage outage(device());
  ASSERT_TRUE(outage.started());
  changed = std::async(std::launch::async, [this] { client_->onDisplayStateChange(State::OFF); });
  ASSERT_EQ(changed.wait_for(HalDevice::kWait), std::future_status::ready)
      << "the display thread waited for the HAL";
  EXPECT_EQ(logs_.Count(ANDROID_LOG_INFO, kKovaTag, "Disabling ip_health nanoapp."), 1u);
  EXPECT_EQ(
      logs_.Count(ANDROID_LOG_ERROR, kKovaTag, "Failed to send DISABLE to ip_health nanoapp."), 1u);
  EXPECT_EQ(Sent(), Sends{kEnable});
  destroyed = std::async(std::launch::async, [this] { client_.clear(); });
  EXPECT_EQ(destroyed.wait_for(HalDevice::kWait), std::future_status::ready);
}

TEST_F(IpHealthClientTest, ReconnectionDoesNotRestartPolling) {
  Connect("On\n");
  // A context hub restart calls onNanoappConnected again; a second polling
  // thread would read the file at its start and notify.
  // onNanoappConnected itself sends nothing and keeps the state.
  WriteState("Off\n");
  client_->onNanoappConnected();
  EXPECT_EQ(Sent(), Sends{kEnable});
  client_->onDisplayStateChange(State::ON);
  EXPECT_EQ(Sent(), Sends{kEnable});
  EXPECT_EQ(client_->Notifications(), 2);
  client_->onDisplayStateChange(State::OFF);
  client_->onDisplayStateChange(State::ON);
  EXPECT_EQ(Sent(), (Sends{kEnable, kDisable, kEnable}));
  EXPECT_EQ(EnableAtoms(3), (std::vector<bool>{true, false, true}));
}

// A polling thread that cannot be started is logged instead of throwing into
// the HAL or socket thread that reported the connection; the next connection
// tries again.
TEST_F(IpHealthClientTest, PollingThreadThatCannotStartIsLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto finish = [&](int code) {
          unlink(path_.c_str());
          rmdir(dir_.c_str());
          std::_Exit(code);
        };
        WriteState("Off\n");
        LogCapture& logs = logs_;
        {
          const android::sp<TestIpHealthClient> client =
              NanoappClient::Make<TestIpHealthClient>(path_);
          // With no thread left for this user the start fails (as a user
          // other than the machine's root, which is not held to the limit:
          // root of a user namespace is). The saved user ID stays root so
          // that root can come back; the hard limit stays, so that a user
          // can lift the soft one again.
          rlimit before;
          if (getrlimit(RLIMIT_NPROC, &before) != 0) finish(2);
          rlimit one = before;
          one.rlim_cur = 1;
          if (setrlimit(RLIMIT_NPROC, &one) != 0) finish(2);
          const bool machine_root = kova::sim::HasMachineRoot();
          if (machine_root && setresuid(65534, 65534, 0) != 0) finish(3);
          client->onNanoappConnected();
          const bool failed_start =
              logs.CountContaining("Failed to start the display state polling thread: ") == 1;
          if (machine_root && setresuid(0, 0, 0) != 0) finish(4);
          if (setrlimit(RLIMIT_NPROC, &before) != 0) finish(4);
          if (!failed_start) finish(5);
          if (client->Notifications() != 0) finish(6);

          client->onNanoappConnected();
          if (!client->WaitForNotifications(1)) finish(7);
        }
        finish(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The polling thread cannot be started when the HAL reports the nanoapp:
// the failure is logged on the HAL's thread instead of thrown into it, and
// the context hub's restart, which reports the nanoapp again, starts it.
TEST_F(IpHealthClientTest, PollingThatCannotStartIsStartedByTheNextConnection) {
  ASSERT_TRUE(kova::faults::Interposing());
  WriteState("On\n");
  mark_ = device().Now();
  client_ = NanoappClient::Make<TestIpHealthClient>(path_);
  Fault fault;
  fault.error = EAGAIN;
  fault.threadNamePrefixes = {"binder:pool"};
  kova::faults::Arm(Call::kPthreadCreate, fault);
  ASSERT_TRUE(client_->ConnectToNanoapp());
  const std::string line =
      std::string("Failed to start the display state polling thread: thread constructor failed: ") +
      strerror(EAGAIN);
  const bool logged = logs_.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, line);
  device().hub().JoinDeliveries();
  EXPECT_EQ(kova::faults::Injected(Call::kPthreadCreate), 1u);
  kova::faults::Disarm(Call::kPthreadCreate);
  ASSERT_TRUE(logged);
  EXPECT_EQ(client_->Notifications(), 0);
  EXPECT_TRUE(Sent().empty());

  ASSERT_TRUE(device().hub().DeliverAsyncEvent(AsyncEventType::RESTARTED).get());
  ASSERT_TRUE(client_->WaitForNotifications(1));
  device().hub().JoinDeliveries();
  EXPECT_EQ(Sent(), Sends{kEnable});
  EXPECT_EQ(EnableAtoms(1), std::vector<bool>{true});
  EXPECT_EQ(logs_.Count(ANDROID_LOG_ERROR, kKovaTag, line), 1u);
}

}  // namespace
