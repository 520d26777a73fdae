// A device around feature clients on the HAL path: the published fakes of
// sim::HalPeers (a FakeContextHub that lists the given nanoapps and a
// FakeStatsService), with waits and queries for tests.
//
// HubMux keeps the process's HAL client until exit, so a test program uses one
// HalDevice for the whole process (HalDevice::Get()); ctest runs each test
// case in a process of its own, and when a program runs whole its tests share
// the device. Tests therefore count what happened after a Mark() rather than
// from zero. Safe to use from any thread; every wait is bounded.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/fake_context_hub.h"
#include "sim/fake_stats_service.h"
#include "sim/hal_peers.h"

namespace kova {
namespace testing {

class HalDevice {
 public:
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;
  using VendorAtom = aidl::android::frameworks::stats::VendorAtom;
  static constexpr std::chrono::milliseconds kWait{10000};

  // The process's device, publishing both fakes on first use. `nanoapps` is
  // the list the hub reports; it is taken from the first call only.
  static HalDevice& Get(const std::vector<uint64_t>& nanoapps);

  sim::FakeContextHub& hub() { return peers_.hub(); }
  sim::FakeStatsService& stats() { return peers_.stats(); }

  // Where the records stand now; later queries count from here.
  struct Mark {
    size_t sent;
    size_t atoms;
    size_t endpoints;
  };
  Mark Now() const;

  // Messages sent to `nanoappId` since `mark`, in order.
  std::vector<ContextHubMessage> SentTo(uint64_t nanoappId, const Mark& mark) const;
  // Waits until `count` messages were sent to `nanoappId` since `mark`.
  bool WaitForSent(uint64_t nanoappId, size_t count, const Mark& mark,
                   std::chrono::milliseconds timeout = kWait) const;
  // Waits until endpoint `id` was registered `count` times since `mark`.
  bool WaitForEndpoint(char16_t id, size_t count, const Mark& mark,
                       std::chrono::milliseconds timeout = kWait) const;

  // Delivers a message from a nanoapp on a binder-like thread and waits until
  // the client's handler has returned.
  bool FromNanoapp(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload);

  // Atoms delivered since `mark`, and a wait for `count` of them.
  std::vector<VendorAtom> AtomsSince(const Mark& mark) const;
  bool WaitForAtoms(size_t count, const Mark& mark, std::chrono::milliseconds timeout = kWait) const;

 private:
  explicit HalDevice(const std::vector<uint64_t>& nanoapps);

  sim::HalPeers peers_;
};

}  // namespace testing
}  // namespace kova
