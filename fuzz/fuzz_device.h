// FuzzDevice: the device around the one feature client of a fuzz target. The
// client takes the HAL path to the fakes of sim::HalPeers, so its sends reach
// the FakeContextHub and its atoms reach the FakeStatsService through the
// real KovaReporter; nothing of the machine's is touched. The device counts
// the messages that the client sends, hands a target each input's atoms, and
// keeps what the fakes record small, so a run of millions of inputs stays in
// bounded memory.
//
// One per process, built by Create() first thing in LLVMFuzzerInitialize and
// kept until exit (HubMux keeps its HAL client as long). The target's thread
// calls everything but the send hook, which runs on whichever thread sends.
// Every wait is bounded; a property that does not hold traps (see
// KOVA_FUZZ_CHECK), so libFuzzer reports it as a crash.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <utils/LightRefBase.h>  // before StrongPointer.h, which needs uintptr_t
#include <utils/StrongPointer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/nanoapp_client.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_recorder.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/hal_peers.h"
#include "sim/private_namespace.h"

namespace kova {
namespace fuzz {

class FuzzDevice {
 public:
  using VendorAtom = ::aidl::android::frameworks::stats::VendorAtom;
  using ContextHubMessage = ::aidl::android::hardware::contexthub::ContextHubMessage;
  static constexpr std::chrono::seconds kWait{10};

  // Prepares the process and publishes the peers, before any thread starts:
  //  - a private /dev/socket where the process may have one, so that not even
  //    a client that fell back to the socket path could reach the machine's;
  //  - the stdout and stderr streams go to /dev/null unless KOVA_FUZZ_LOGS=1
  //    (QuietStreamsUnlessAsked);
  //  - the LogRecorder is installed;
  //  - the hub lists `nanoappId`, and every message sent to it is counted
  //    and checked: it goes to `nanoappId` from `hostEndpointId` with an
  //    empty payload, as every feature client's messages do.
  // Once per process; a later call returns the same device.
  static FuzzDevice& Create(uint64_t nanoappId, char16_t hostEndpointId) {
    static FuzzDevice* device = [&] {
      std::string error;
      // Without a namespace (not root) the HAL path alone keeps the client
      // off the machine: the hub is published before any client exists.
      (void)sim::EnterPrivateDevSocket(&error);
      QuietStreamsUnlessAsked();
      LogRecorder::Install();
      auto* created = new FuzzDevice(nanoappId, hostEndpointId);
      std::atexit([] { device->Stop(); });
      return created;
    }();
    return *device;
  }

  FuzzDevice(const FuzzDevice&) = delete;
  FuzzDevice& operator=(const FuzzDevice&) = delete;

  sim::FakeContextHub& hub() const { return peers_.hub(); }
  sim::FakeStatsService& stats() const { return peers_.stats(); }

  // Holds `client` until exit, when it is released (stopping its threads)
  // before the library's statics go.
  void Keep(android::sp<NanoappClient> client) { client_ = std::move(client); }

  // Messages of `type` sent to the nanoapp so far.
  size_t Sent(int type) const EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    return SentLocked(type);
  }
  // Waits until `count` messages of `type` were sent; traps on a time-out.
  void WaitForSent(int type, size_t count) const EXCLUDES(mu_) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    port::MutexLock lock(&mu_);
    (void)sent_changed_.WaitUntil(&mu_, deadline,
                                  [&]() REQUIRES(mu_) { return SentLocked(type) >= count; });
    KOVA_FUZZ_CHECK(SentLocked(type) >= count);
  }

  // Waits until `count` atoms more than those taken before have reached the
  // stats service and returns them. Traps on a time-out, and when more atoms
  // than all those taken or expected now have arrived (a stray atom of an
  // earlier input shows here at the latest). Waiting for every atom keeps the
  // reporter's queue from ever filling.
  std::vector<VendorAtom> TakeAtoms(size_t count) {
    expected_atoms_ += count;
    if (count > 0) KOVA_FUZZ_CHECK(stats().WaitForAtoms(expected_atoms_, kWait));
    KOVA_FUZZ_CHECK(stats().AtomCount() == expected_atoms_);
    if (count == 0) return {};
    std::vector<VendorAtom> atoms = stats().Atoms();
    stats().ForgetAtoms();
    KOVA_FUZZ_CHECK(atoms.size() == count);
    return atoms;
  }

  // After start-up: waits for the hub's deliveries (the nanoapp list) and
  // for `atoms` atoms, and drops the records and log lines so far.
  void Settle(size_t atoms) {
    hub().JoinDeliveries();
    TakeAtoms(atoms);
    hub().ForgetCalls();
    LogRecorder::Take();
  }

  // Drops the hub's record of calls; sends stay counted here.
  void ForgetCalls() { hub().ForgetCalls(); }

  // Threads of this process now; 0 when unknown.
  static int ThreadCount() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    int threads = 0;
    while (fgets(line, sizeof line, status) != nullptr) {
      if (sscanf(line, "Threads: %d", &threads) == 1) break;
    }
    fclose(status);
    return threads;
  }

 private:
  FuzzDevice(uint64_t nanoappId, char16_t hostEndpointId) : peers_({nanoappId}) {
    peers_.hub().SetMessageHook([this, nanoappId, hostEndpointId](const ContextHubMessage& m) {
      KOVA_FUZZ_CHECK(static_cast<uint64_t>(m.nanoappId) == nanoappId);
      KOVA_FUZZ_CHECK(m.hostEndPoint == hostEndpointId);
      KOVA_FUZZ_CHECK(m.messageBody.empty());
      port::MutexLock lock(&mu_);
      ++sent_[m.messageType];
      sent_changed_.SignalAll();
    });
  }

  size_t SentLocked(int type) const REQUIRES(mu_) {
    const auto it = sent_.find(type);
    return it == sent_.end() ? 0 : it->second;
  }

  // At exit: the client's threads stop before the statics that they use go.
  void Stop() {
    client_.clear();
    hub().JoinDeliveries();
  }

  const sim::HalPeers peers_;
  android::sp<NanoappClient> client_;
  size_t expected_atoms_ = 0;

  mutable port::Mutex mu_;
  mutable port::CondVar sent_changed_;
  std::map<int, size_t> sent_ GUARDED_BY(mu_);  // by message type
};

}  // namespace fuzz
}  // namespace kova
