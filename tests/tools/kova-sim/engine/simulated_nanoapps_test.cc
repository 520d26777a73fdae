// The simulated nanoapps' protocols: what each answers to the host, and when
// it is willing to send its events.
#include "tools/kova-sim/engine/simulated_nanoapps.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tools/kova-sim/engine/nanoapp_payloads.h"

namespace kova {
namespace engine {
namespace {

// One message that a nanoapp handed over, as the fixture's sender recorded it. The tests drive a
// nanoapp directly, with OnMessageFromHost for the host's side and the Send methods for its
// events, then compare this record with the return values and counters.
struct Sent {
  uint64_t id;
  uint32_t type;
  std::vector<uint8_t> payload;
};

// Stands in for the transport with a sender that records or refuses. There is no lock and no wait:
// the tests read sent_ right after a call, so a nanoapp has to answer before OnMessageFromHost
// returns.
class SimulatedNanoappsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is what the nanoapp learns of the handover: false leaves no entry in sent_, and
    // the Send method that led here returns false too.
    nanoapps_.SetSender([this](uint64_t id, uint32_t type, std::vector<uint8_t> payload) {
      if (refuse_) return false;
      sent_.push_back({id, type, std::move(payload)});
      return true;
    });
  }
  // Keeps the order of sending, so that one comparison checks which messages went out, their order
  // and that there were no others.
  std::vector<uint32_t> SentTypes() const {
    std::vector<uint32_t> types;
    for (const Sent& sent : sent_) types.push_back(sent.type);
    return types;
  }

  SimulatedNanoapps nanoapps_;
  std::vector<Sent> sent_;
  // Set in the middle of a test to make each later send fail; what was recorded before stays.
  bool refuse_ = false;
};

TEST_F(SimulatedNanoappsTest, NamesAndIdsFindTheSameNanoapps) {
  // Compared as a vector, so the order of the IDs is fixed here as well as their values.
  EXPECT_EQ(nanoapps_.Ids(), (std::vector<uint64_t>{0x5A656E7472001010, 0x5A656E7472001022,
                                                    0x5A656E747200101B, 0x5A656E7472001059}));
  for (SimulatedNanoapp* nanoapp : nanoapps_.All()) {
    // Compares pointers: both lookups must give the very object that All() lists, since enabled
    // state and counters live in it.
    EXPECT_EQ(nanoapps_.Find(nanoapp->name()), nanoapp);
    EXPECT_EQ(nanoapps_.Find(nanoapp->id()), nanoapp);
  }
  EXPECT_EQ(nanoapps_.Find("nope"), nullptr);
  EXPECT_EQ(nanoapps_.Find(uint64_t{1}), nullptr);
}

TEST_F(SimulatedNanoappsTest, DropDetectAnswersEnableAndSendsDropsInAnyState) {
  DropDetectNanoapp& drop = nanoapps_.dropDetect();
  EXPECT_TRUE(drop.SendDrop(2, DropEventFields()));  // not enabled yet
  drop.OnMessageFromHost(1, {});
  drop.OnMessageFromHost(9, {});  // unknown: recorded, no answer
  EXPECT_TRUE(drop.SendDrop(6, DropEventFields()));
  // The drop for state 2 goes out as type 6, the answer to enable as type 2, and the drop for
  // state 6 as type 10. The unknown message 9 adds nothing.
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{6, 2, 10}));
  EXPECT_EQ(sent_[2].payload.size(), 60u);
  EXPECT_EQ(sent_[1].id, DropDetectNanoapp::kId);
  EXPECT_EQ(drop.counters().received, (std::map<uint32_t, uint64_t>{{1, 1}, {9, 1}}));
  EXPECT_EQ(drop.HostMessageName(1), "enable");
  EXPECT_EQ(drop.HostMessageName(9), "type 9");
}

TEST_F(SimulatedNanoappsTest, IpHealthSendsPeaksOnlyWhileEnabled) {
  IpHealthNanoapp& baro = nanoapps_.ipHealth();
  EXPECT_FALSE(baro.SendPeak(EncodeBaroPeak(1, 100)));
  baro.OnMessageFromHost(IpHealthNanoapp::kEnable, {});
  EXPECT_TRUE(baro.SendPeak(EncodeBaroPeak(1, 100)));
  baro.OnMessageFromHost(IpHealthNanoapp::kDisable, {});
  EXPECT_FALSE(baro.SendPeak(EncodeBaroPeak(1, 100)));
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{3}));  // enable and disable are not answered
  // The peak before enable and the one after disable; both were stopped before the sender, so
  // neither is in sent_.
  EXPECT_EQ(baro.counters().withheld, 2u);
}

TEST_F(SimulatedNanoappsTest, ArBridgeAnswersEnableAndDisableAndGatesItsEvents) {
  ArBridgeNanoapp& motion = nanoapps_.arBridge();
  EXPECT_FALSE(motion.SendMotion(EncodeMotionEvent(1, 2, 3)));
  motion.OnMessageFromHost(ArBridgeNanoapp::kEnableFeature, {});
  EXPECT_TRUE(motion.SendMotion(EncodeMotionEvent(1, 2, 3)));
  motion.OnMessageFromHost(ArBridgeNanoapp::kDisableFeature, {});
  EXPECT_FALSE(motion.SendMotion(EncodeMotionEvent(1, 2, 3)));
  // 3 answers enable, 4 is the one motion event let through, and 2 answers disable. The events
  // tried before and after leave no entry.
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{3, 4, 2}));
}

TEST_F(SimulatedNanoappsTest, StructuralHealthAcceptsEnableAndFlushSilently) {
  StructuralHealthNanoapp& sh = nanoapps_.structuralHealth();
  sh.OnMessageFromHost(StructuralHealthNanoapp::kEnableAggregation, {});
  sh.OnMessageFromHost(StructuralHealthNanoapp::kFlush, {});
  sh.OnMessageFromHost(StructuralHealthNanoapp::kFlush, {});
  EXPECT_TRUE(sent_.empty());
  // Messages are counted per type even when nothing is answered: one enable of type 1 and two
  // flushes of type 3.
  EXPECT_EQ(sh.counters().received, (std::map<uint32_t, uint64_t>{{1, 1}, {3, 2}}));
  EXPECT_EQ(sh.HostMessageType("flush"), 3u);
  // A name that this nanoapp doesn't know gives an empty optional, not a type number that could be
  // mistaken for a real message.
  EXPECT_FALSE(sh.HostMessageType("disable").has_value());
}

TEST_F(SimulatedNanoappsTest, AHubRestartDisablesEveryNanoapp) {
  nanoapps_.ipHealth().OnMessageFromHost(IpHealthNanoapp::kEnable, {});
  nanoapps_.arBridge().OnMessageFromHost(ArBridgeNanoapp::kEnableFeature, {});
  // Two nanoapps were enabled first, so the checks below can't pass merely because everything
  // starts out disabled.
  nanoapps_.ResetAll();
  for (SimulatedNanoapp* nanoapp : nanoapps_.All())
    EXPECT_FALSE(nanoapp->enabled()) << nanoapp->name();
  EXPECT_FALSE(nanoapps_.ipHealth().SendPeak(EncodeBaroPeak(1, 1)));
}

// The atoms that the host's client builds (AtomsForEvent, checked against
// the clients in nanoapp_atoms_test) are counted for each event that went to
// the transport, and for each ENABLE or DISABLE that reached ip_health; not
// for withheld or refused events.
TEST_F(SimulatedNanoappsTest, AtomsAreCountedForWhatReachedTheHostAndBack) {
  DropDetectNanoapp& drop = nanoapps_.dropDetect();
  IpHealthNanoapp& baro = nanoapps_.ipHealth();
  ArBridgeNanoapp& motion = nanoapps_.arBridge();
  EXPECT_TRUE(drop.SendDrop(2, DropEventFields()));
  DropEventFields still;
  // This is the only change from the default fields, which made an atom just above, so the
  // defaults need a nonzero accel[2] for the two cases to differ.
  still.accel[2] = 0.0f;
  EXPECT_TRUE(drop.SendDrop(3, still));               // sent, but makes no atom
  EXPECT_TRUE(drop.SendRaw(8, {1, 2, 3}));            // too short
  EXPECT_FALSE(baro.SendPeak(EncodeBaroPeak(1, 1)));  // withheld: disabled
  baro.OnMessageFromHost(IpHealthNanoapp::kEnable, {});
  EXPECT_TRUE(baro.SendPeak(EncodeBaroPeak(1, 1)));
  baro.OnMessageFromHost(IpHealthNanoapp::kDisable, {});
  motion.OnMessageFromHost(ArBridgeNanoapp::kEnableFeature, {});
  EXPECT_TRUE(motion.SendMotion(EncodeMotionEvent(1, 2, 3)));
  // The motion nanoapp is still enabled here, so its false below comes from the sender and not
  // from its own gate.
  refuse_ = true;
  EXPECT_FALSE(drop.SendDrop(2, DropEventFields()));
  EXPECT_FALSE(motion.SendMotion(EncodeMotionEvent(1, 2, 3)));
  // Only the first drop counts: the still one and the short one were sent without making an atom,
  // and the last was refused.
  EXPECT_EQ(drop.counters().atoms, 1u);
  EXPECT_EQ(baro.counters().atoms, 3u);  // enable, peak, disable
  // The motion event alone. Unlike ip_health, this nanoapp counts no atom for the enable it
  // received.
  EXPECT_EQ(motion.counters().atoms, 1u);
  EXPECT_EQ(nanoapps_.structuralHealth().counters().atoms, 0u);
}

// A message in a nanoapp's name that reached the host by another way (the
// bytes of a daemon's raw packet) makes the same atoms as one it sent, and
// is not counted as sent.
TEST_F(SimulatedNanoappsTest, MessagesCarriedByAnotherWayCountTheirAtoms) {
  DropDetectNanoapp& drop = nanoapps_.dropDetect();
  DropEventFields moving;
  moving.accel[1] = 75;
  // The type is derived from the same state, 2, that the payload is encoded with, so the two agree
  // as they would in a message that was really sent.
  drop.CountCarried(DropEventMessageType(2), EncodeDropEvent(2, moving));
  DropEventFields still;
  still.accel[2] = 0.0f;
  drop.CountCarried(DropEventMessageType(3), EncodeDropEvent(3, still));  // makes no atom
  // A type with no atom of its own is accepted and leaves the count as it was.
  drop.CountCarried(99, {1});
  nanoapps_.ipHealth().CountCarried(nanoapp_message::kBaroPeak, EncodeBaroPeak(1, 1));
  EXPECT_EQ(drop.counters().atoms, 1u);
  EXPECT_EQ(drop.counters().sent, 0u);
  EXPECT_EQ(nanoapps_.ipHealth().counters().atoms, 1u);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(SimulatedNanoappsTest, RefusedSendsAndObserversAreCounted) {
  std::vector<std::pair<std::string, uint32_t>> observed;
  nanoapps_.SetObserver([&](const SimulatedNanoapp& nanoapp, uint32_t type) {
    observed.emplace_back(nanoapp.name(), type);
  });
  // Only sending fails from here on; messages from the host still arrive and are still observed.
  refuse_ = true;
  nanoapps_.arBridge().OnMessageFromHost(ArBridgeNanoapp::kEnableFeature, {});
  EXPECT_FALSE(nanoapps_.structuralHealth().SendRaw(5, {1, 2}));
  // The answer to enable was refused. It counts as unsent, unlike a withheld event, which never
  // gets as far as the sender.
  EXPECT_EQ(nanoapps_.arBridge().counters().unsent, 1u);
  EXPECT_EQ(nanoapps_.structuralHealth().counters().unsent, 1u);
  // The 0 is the type of the host's enable message; its answer would have been type 3. The refused
  // SendRaw is not observed either.
  EXPECT_EQ(observed, (std::vector<std::pair<std::string, uint32_t>>{{"ar_bridge", 0}}));
}

}  // namespace
}  // namespace engine
}  // namespace kova
