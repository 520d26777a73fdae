/*
 * Connects tests to the process's fake context hub and fake stats service. The fakes keep running
 * records of calls and atoms; Now() notes how long those records are, and the queries and waits
 * turn a count since that mark into a position in the whole record. Outages are driven through the
 * hub and confirmed by watching what the HAL client does next. Only the list of refused endpoints
 * is state that changes here, and mu_ guards it.
 */
#include "tests/support/hal_device.h"

#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iterator>
#include <utility>

#include "binder_standin/service_control.h"
#include "sim/fake_chre_daemon.h"
#include "tests/support/stats_service.h"
#include "tests/support/wait.h"

namespace kova {
namespace test {

HalDevice& HalDevice::Get(const std::vector<uint64_t>& nanoapps) {
  // Lives as long as HubMux's HAL client. Its delivery threads are joined at
  // exit, before the library's statics go.
  static HalDevice* device = [&] {
    auto* created = new HalDevice(nanoapps);
    // This call passes no list, which is harmless: the device exists by then, so the argument is
    // ignored.
    std::atexit([] { Get().hub().JoinDeliveries(); });
    return created;
  }();
  return *device;
}

HalDevice::HalDevice(const std::vector<uint64_t>& nanoapps)
    : nanoapps_(nanoapps), hub_(ndk::SharedRefBase::make<sim::FakeContextHub>()) {
  // Set before Publish(), so a client that connects at once already gets this list.
  if (!nanoapps_.empty()) hub_->SetNanoapps(Nanoapps(nanoapps_));
  hub_->Publish();
  StatsService();
}

sim::FakeStatsService& HalDevice::stats() const { return StatsService(); }

void HalDevice::Restore() {
  hub_->SetNanoapps(Nanoapps(nanoapps_));
  hub_->SetMessageHook(nullptr);
  hub_->SetRefuseSendMessage(false);
  std::vector<char16_t> refused;
  {
    // Takes the whole list under the lock and leaves it empty, so the hub is called without mu_
    // held and a second Restore() does not repeat the work.
    port::MutexLock lock(&mu_);
    refused.swap(refused_endpoints_);
  }
  for (char16_t id : refused) hub_->SetRefuseEndpoint(id, false);
}

bool HalDevice::KillHal() {
  // Another thread (the reporter's look-up, say) may wait for a service
  // already: the HAL client's reconnection is one waiter more.
  const int waiting = binder_standin::ServiceWaiterCount();
  if (!hub_->Kill()) return false;
  // Compares with the count taken before the kill: with one waiter already there, it takes a
  // second to show that the client is reconnecting.
  return WaitUntil([waiting] { return binder_standin::ServiceWaiterCount() > waiting; }, kWait);
}

bool HalDevice::ReturnHal() {
  // Read before Publish(): a client that registers quickly would otherwise be counted in the
  // baseline, and the wait would time out.
  const size_t registered = hub_->AcceptedCount(Method::kRegisterCallback);
  hub_->Publish();
  return WaitUntil([&] { return hub_->AcceptedCount(Method::kRegisterCallback) > registered; },
                   kWait);
}

// A destructor cannot return the result, so a time-out is recorded as a non-fatal test failure.
// This runs whether or not the outage started.
HalOutage::~HalOutage() {
  if (!device_.ReturnHal()) ADD_FAILURE() << "the HAL did not come back";
}

void HalDevice::RefuseEndpoint(char16_t id) {
  {
    port::MutexLock lock(&mu_);
    refused_endpoints_.push_back(id);
  }
  hub_->SetRefuseEndpoint(id, true);
}

// Gives the slot of a method in Mark::calls, which has the same order as kMethods.
size_t HalDevice::IndexOf(Method method) {
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    if (kMethods[i] == method) return i;
  }
  abort();  // every Method is listed in kMethods
}

HalDevice::Mark HalDevice::Now() const {
  Mark mark;
  // The counters are read one after another, not as one snapshot, so a call that arrives meanwhile
  // may fall on either side of the mark.
  for (size_t i = 0; i < std::size(kMethods); ++i) mark.calls[i] = hub_->Count(kMethods[i]);
  mark.atoms = stats().AtomCount();
  return mark;
}

std::vector<HalDevice::Call> HalDevice::CallsSince(Method method, const Mark& mark) const {
  std::vector<Call> calls = hub_->CallsOf(method);
  // With 2 calls at the mark and 5 now, the last 3 remain. The minimum keeps the erase within the
  // vector if the record is shorter than the mark.
  const size_t skip = std::min(mark.calls[IndexOf(method)], calls.size());
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(skip));
  return calls;
}

bool HalDevice::WaitForCalls(Method method, size_t count, const Mark& mark,
                             std::chrono::milliseconds timeout) const {
  // The hub waits for a total: 4 calls at the mark and a count of 2 means waiting for 6.
  return hub_->WaitForCount(method, mark.calls[IndexOf(method)] + count, timeout);
}

std::vector<HalDevice::ContextHubMessage> HalDevice::SentTo(uint64_t nanoappId,
                                                            const Mark& mark) const {
  std::vector<ContextHubMessage> result;
  for (const Call& call : CallsSince(Method::kSendMessageToHub, mark)) {
    // The record also holds refused sends, so those are filtered out. The id is signed in the
    // message and is cast back to compare the same 64 bits.
    if (call.accepted && static_cast<uint64_t>(call.message.nanoappId) == nanoappId) {
      result.push_back(call.message);
    }
  }
  return result;
}

bool HalDevice::WaitForSent(uint64_t nanoappId, size_t count, const Mark& mark,
                            std::chrono::milliseconds timeout) const {
  // The hub's own wait counts by method, not by nanoapp, so this filters the record afresh at each
  // check.
  return WaitUntil([&] { return SentTo(nanoappId, mark).size() >= count; }, timeout);
}

bool HalDevice::WaitForEndpoint(char16_t id, size_t count, const Mark& mark,
                                std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&] {
        // Starts from zero at each check, because CallsSince returns all calls since the mark
        // again.
        size_t seen = 0;
        for (const Call& call : CallsSince(Method::kOnHostEndpointConnected, mark)) {
          if (call.endpointInfo.hostEndpointId == id) ++seen;
        }
        return seen >= count;
      },
      timeout);
}

bool HalDevice::FromNanoapp(uint64_t nanoappId, uint32_t type, std::vector<uint8_t> payload) {
  ContextHubMessage message;
  message.nanoappId = static_cast<int64_t>(nanoappId);
  message.messageType = static_cast<int32_t>(type);
  message.messageBody = std::move(payload);
  std::shared_future<bool> done = hub_->DeliverMessage(std::move(message));
  // The bounded wait comes first because get() alone would block for as long as the handler does;
  // a time-out gives false without calling it.
  return done.wait_for(kWait) == std::future_status::ready && done.get();
}

std::vector<HalDevice::VendorAtom> HalDevice::AtomsSince(const Mark& mark) const {
  std::vector<VendorAtom> atoms = stats().Atoms();
  // Nothing new since the mark; returning here also keeps the start iterator below from passing
  // the end. With 3 atoms at the mark and 5 now, the last 2 are returned.
  if (mark.atoms >= atoms.size()) return {};
  return std::vector<VendorAtom>(atoms.begin() + static_cast<std::ptrdiff_t>(mark.atoms),
                                 atoms.end());
}

bool HalDevice::WaitForAtoms(size_t count, const Mark& mark,
                             std::chrono::milliseconds timeout) const {
  return stats().WaitForAtoms(mark.atoms + count, timeout);
}

std::vector<HalDevice::NanoappInfo> HalDevice::Nanoapps(const std::vector<uint64_t>& ids) {
  std::vector<NanoappInfo> list;
  for (uint64_t id : ids) {
    NanoappInfo info;
    // The AIDL field is signed: an id with its top bit set becomes negative but keeps its bits.
    info.nanoappId = static_cast<int64_t>(id);
    info.enabled = true;
    list.push_back(info);
  }
  return list;
}

HalDevice::ContextHubMessage HalDevice::MessageFrom(uint64_t nanoappId, int32_t type,
                                                    std::vector<uint8_t> body) {
  ContextHubMessage message;
  message.nanoappId = static_cast<int64_t>(nanoappId);
  message.hostEndPoint = sim::FakeChreDaemon::kBroadcastHostEndpoint;
  message.messageType = type;
  message.messageBody = std::move(body);
  return message;
}

}  // namespace test
}  // namespace kova
