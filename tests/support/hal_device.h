// HalDevice: the peers that a test program's feature clients reach on the HAL
// path: the process's FakeContextHub (published, so the HAL is up, by the
// first Get()) and its stats service (StatsService()), with the queries and
// bounded waits that tests make of them.
//
// HubMux keeps the process's HAL client until exit, so a program has one
// HalDevice, which is never destroyed; ctest runs each test case in a process
// of its own, and when a program runs whole its tests share the device. Tests
// therefore count what happened after a Mark (taken in SetUp, or before the
// step they check) rather than from zero, and put the hub's switches back with
// Restore(). A program that needs the HAL down first (declared but not
// running) calls Get() only where the HAL comes up. Safe to use from any
// thread; every wait is bounded.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/NanoappInfo.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/fake_context_hub.h"
#include "sim/fake_stats_service.h"

namespace kova {
namespace test {

class HalDevice {
 public:
  using Method = sim::FakeContextHub::Method;
  using Call = sim::FakeContextHub::Call;
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;
  using IContextHubCallback = aidl::android::hardware::contexthub::IContextHubCallback;
  using NanoappInfo = aidl::android::hardware::contexthub::NanoappInfo;
  using VendorAtom = aidl::android::frameworks::stats::VendorAtom;
  static constexpr std::chrono::milliseconds kWait{10000};
  static constexpr Method kMethods[] = {Method::kGetInterfaceVersion,
                                        Method::kRegisterCallback,
                                        Method::kQueryNanoapps,
                                        Method::kOnHostEndpointConnected,
                                        Method::kOnHostEndpointDisconnected,
                                        Method::kSendMessageToHub};

  // The process's device; the first call publishes the hub. The hub answers
  // every queryNanoapps with `nanoapps` (each enabled), taken from the first
  // call only; with none given it answers no query until Restore() or
  // hub().SetNanoapps() gives it a list (an empty one answers too).
  static HalDevice& Get(const std::vector<uint64_t>& nanoapps = {});

  HalDevice(const HalDevice&) = delete;
  HalDevice& operator=(const HalDevice&) = delete;

  sim::FakeContextHub& hub() const { return *hub_; }
  sim::FakeStatsService& stats() const;

  // Puts the hub's switches back: it lists the nanoapps of Get() (an empty
  // list when none were given), has no message hook, and accepts every send
  // and every endpoint that RefuseEndpoint() refused.
  void Restore();
  // The HAL process dies and stays away: returns once the HAL client's
  // reconnection waits for the service (false on time-out). A test that
  // calls it brings the HAL back with ReturnHal() before it ends.
  bool KillHal();
  // The HAL comes back: returns once the HAL client has registered its
  // callback again (false on time-out).
  bool ReturnHal();
  // Refuses endpoint `id` until Restore().
  void RefuseEndpoint(char16_t id);

  // Where the records stand now; later queries count from here.
  struct Mark {
    std::array<size_t, std::size(kMethods)> calls{};  // per method, in kMethods order
    size_t atoms = 0;
  };
  Mark Now() const;

  // Calls of `method` since `mark`, in order, and a wait for `count` of them.
  std::vector<Call> CallsSince(Method method, const Mark& mark) const;
  bool WaitForCalls(Method method, size_t count, const Mark& mark,
                    std::chrono::milliseconds timeout = kWait) const;
  // Messages accepted for `nanoappId` since `mark`, in order.
  std::vector<ContextHubMessage> SentTo(uint64_t nanoappId, const Mark& mark) const;
  // Waits until `count` messages were accepted for `nanoappId` since `mark`.
  bool WaitForSent(uint64_t nanoappId, size_t count, const Mark& mark,
                   std::chrono::milliseconds timeout = kWait) const;
  // Waits until endpoint `id` was registered `count` times since `mark`.
  bool WaitForEndpoint(char16_t id, size_t count, const Mark& mark,
                       std::chrono::milliseconds timeout = kWait) const;

  // Delivers a message from a nanoapp on a binder-like thread and waits until
  // the client's handler has returned; true when it returned OK.
  bool FromNanoapp(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload);

  // Atoms delivered since `mark`, and a wait for `count` of them.
  std::vector<VendorAtom> AtomsSince(const Mark& mark) const;
  bool WaitForAtoms(size_t count, const Mark& mark,
                    std::chrono::milliseconds timeout = kWait) const;

  // A nanoapp list with `ids`, each enabled.
  static std::vector<NanoappInfo> Nanoapps(const std::vector<uint64_t>& ids);
  // A broadcast message from a nanoapp, for hub().DeliverMessage().
  static ContextHubMessage MessageFrom(uint64_t nanoappId, int32_t type, std::vector<uint8_t> body);

 private:
  explicit HalDevice(const std::vector<uint64_t>& nanoapps);
  static size_t IndexOf(Method method);

  // Constant after construction.
  const std::vector<uint64_t> nanoapps_;
  const std::shared_ptr<sim::FakeContextHub> hub_;

  mutable port::Mutex mu_;
  std::vector<char16_t> refused_endpoints_ GUARDED_BY(mu_);
};

// A HAL outage for its scope: the HAL process dies at construction (as
// KillHal) and comes back at its end (as ReturnHal; a failure to come back
// fails the test). Declare what must end before the HAL returns (the futures
// of calls that would wait for it) before the outage.
class HalOutage {
 public:
  explicit HalOutage(HalDevice& device) : device_(device), started_(device.KillHal()) {}
  ~HalOutage();
  HalOutage(const HalOutage&) = delete;
  HalOutage& operator=(const HalOutage&) = delete;

  // Whether the HAL client's reconnection waits for the service.
  bool started() const { return started_; }

 private:
  HalDevice& device_;
  const bool started_;
};

}  // namespace test
}  // namespace kova
