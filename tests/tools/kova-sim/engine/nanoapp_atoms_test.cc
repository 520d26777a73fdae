// The simulated device counts the atoms that the library must produce from
// the nanoapps' messages by their protocols (SimulatedNanoapp::AtomsForEvent).
// That count must agree with the library's own clients: each message goes to
// a real client of this process, and the atoms that reach the stats service
// are counted.
#include <gtest/gtest.h>
#include <utils/StrongPointer.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"
#include "reporting/kova_reporter.h"
#include "sim/fake_stats_service.h"
#include "tests/support/log_capture.h"
#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"

namespace kova {
namespace engine {
namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;

constexpr int32_t kMarkerAtomId = 1;

// Clients of this process that are never connected: what they send goes
// nowhere, what they report goes to the stats service.
class DropClient : public DropDetectClient {
 public:
  explicit DropClient(const ConstructionKey& key) : DropDetectClient(key) {}
};
class BaroClient : public IpHealthClient {
 public:
  explicit BaroClient(const ConstructionKey& key) : IpHealthClient(key) {}
};
class MotionClient : public MotionStateDetectClient {
 public:
  explicit MotionClient(const ConstructionKey& key) : MotionStateDetectClient(key) {}
};

struct Message {
  std::string what;
  uint32_t type;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

class NanoappAtomsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stats_ = new std::shared_ptr<sim::FakeStatsService>(
        ndk::SharedRefBase::make<sim::FakeStatsService>());
    (*stats_)->Publish();
  }

  // The atoms that `deliver` makes the library report: a marker atom goes
  // through the reporter's queue after it, and everything before the marker
  // has arrived once it has (one thread delivers the queue in order).
  static size_t AtomsOf(const std::function<void()>& deliver) {
    sim::FakeStatsService& stats = **stats_;
    stats.ForgetAtoms();
    const size_t before = stats.AtomCount();
    deliver();
    VendorAtom marker;
    marker.atomId = kMarkerAtomId;
    KovaReporter::reportVendorAtom(marker);
    for (size_t count = 1;; ++count) {
      if (!stats.WaitForAtoms(before + count)) {
        ADD_FAILURE() << "the marker atom did not arrive";
        return 0;
      }
      const std::vector<VendorAtom> atoms = stats.Atoms();
      if (atoms.back().atomId == kMarkerAtomId) return atoms.size() - 1;
    }
  }

  template <class Client>
  static void ExpectAgreement(SimulatedNanoapp& nanoapp, const std::vector<Message>& messages) {
    for (const Message& message : messages) {
      // A fresh client each time: the motion client's daily window starts anew.
      const android::sp<Client> client = NanoappClient::Make<Client>();
      const size_t reported =
          AtomsOf([&] { client->onNanoappMessage(message.type, message.payload); });
      EXPECT_EQ(nanoapp.AtomsForEvent(message.type, message.payload), reported)
          << nanoapp.name() << ": " << message.what;
    }
  }

  // Never destroyed: the reporter's detached thread may use the service
  // until the process ends.
  static std::shared_ptr<sim::FakeStatsService>* stats_;
  test::LogCapture log_;  // the clients' lines stay out of the test's output
  SimulatedNanoapps nanoapps_;
};

std::shared_ptr<sim::FakeStatsService>* NanoappAtomsTest::stats_ = nullptr;

TEST_F(NanoappAtomsTest, DropEvents) {
  std::vector<Message> messages;
  for (int version = kMinDropEventVersion; version <= kMaxDropEventVersion; ++version) {
    const uint32_t type = DropEventMessageType(version);
    const size_t size = DropEventSize(version);
    DropEventFields fields;
    fields.accel[1] = 75.0f;
    const std::vector<uint8_t> valid = EncodeDropEvent(version, fields);
    DropEventFields zero;
    zero.accel[2] = 0.0f;
    DropEventFields negative_zero;
    negative_zero.accel[0] = -0.0f;
    negative_zero.accel[2] = -0.0f;
    DropEventFields not_a_number;
    not_a_number.accel[0] = std::nanf("");
    const std::string v = "v" + std::to_string(version);
    messages.push_back({v + " whole", type, valid});
    messages.push_back({v + " with more bytes", type, Resized(valid, size + 8)});
    messages.push_back({v + " one byte short", type, Resized(valid, size - 1)});
    messages.push_back({v + " empty", type, {}});
    messages.push_back({v + " acceleration 0", type, EncodeDropEvent(version, zero)});
    messages.push_back({v + " acceleration -0", type, EncodeDropEvent(version, negative_zero)});
    messages.push_back({v + " acceleration NaN", type, EncodeDropEvent(version, not_a_number)});
  }
  const std::vector<uint8_t> v6 = EncodeDropEvent(6, DropEventFields());
  for (const uint32_t type : {0u, 1u, 2u, 4u, 5u, 11u, 99u, 0xFFFFFFFFu}) {
    messages.push_back({"type " + std::to_string(type), type, v6});
  }
  ExpectAgreement<DropClient>(nanoapps_.dropDetect(), messages);
}

TEST_F(NanoappAtomsTest, BarometricPeaks) {
  const std::vector<uint8_t> peak = EncodeBaroPeak(1.0f, 100.0f);
  ExpectAgreement<BaroClient>(nanoapps_.ipHealth(),
                              {
                                  {"peak", 3, peak},
                                  {"peak with more bytes", 3, Resized(peak, 12)},
                                  {"peak one byte short", 3, Resized(peak, 7)},
                                  {"empty peak", 3, {}},
                                  {"type 1", 1, peak},
                                  {"type 2", 2, peak},
                                  {"type 4", 4, peak},
                              });
}

TEST_F(NanoappAtomsTest, MotionStateEvents) {
  const std::vector<uint8_t> event = EncodeMotionEvent(2, 7, 1);
  ExpectAgreement<MotionClient>(nanoapps_.arBridge(),
                                {
                                    {"event", 4, event},
                                    {"event with more bytes", 4, Resized(event, 20)},
                                    {"event one byte short", 4, Resized(event, 15)},
                                    {"empty event", 4, {}},
                                    // Reaching the daily limit is still reported (state 0).
                                    {"event at the limit", 4, EncodeMotionEvent(2, 7, 64)},
                                    {"enabled", 3, event},
                                    {"disabled", 2, event},
                                    {"type 0", 0, event},
                                    {"type 9", 9, event},
                                });
}

TEST_F(NanoappAtomsTest, StructuralHealthMakesNone) {
  StructuralHealthNanoapp& sh = nanoapps_.structuralHealth();
  for (const uint32_t type : {0u, 1u, 3u, 4u}) EXPECT_EQ(sh.AtomsForEvent(type, {1, 2, 3, 4}), 0u);
}

}  // namespace
}  // namespace engine
}  // namespace kova
