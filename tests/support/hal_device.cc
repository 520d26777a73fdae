#include "tests/support/hal_device.h"

#include <cstdlib>

#include "tests/support/wait.h"

namespace kova {
namespace testing {

using Method = sim::FakeContextHub::Method;

HalDevice& HalDevice::Get(const std::vector<uint64_t>& nanoapps) {
  // Lives as long as HubMux's HAL client. Its delivery threads are joined at
  // exit, before the library's statics go.
  static HalDevice* device = [&] {
    auto* created = new HalDevice(nanoapps);
    std::atexit([] { Get({}).hub().JoinDeliveries(); });
    return created;
  }();
  return *device;
}

HalDevice::HalDevice(const std::vector<uint64_t>& nanoapps) : peers_(nanoapps) {}

HalDevice::Mark HalDevice::Now() const {
  return {peers_.hub().Count(Method::kSendMessageToHub), peers_.stats().AtomCount(),
          peers_.hub().Count(Method::kOnHostEndpointConnected)};
}

std::vector<HalDevice::ContextHubMessage> HalDevice::SentTo(uint64_t nanoappId,
                                                            const Mark& mark) const {
  std::vector<ContextHubMessage> result;
  const std::vector<sim::FakeContextHub::Call> calls =
      peers_.hub().CallsOf(Method::kSendMessageToHub);
  for (size_t i = mark.sent; i < calls.size(); ++i) {
    if (calls[i].accepted && static_cast<uint64_t>(calls[i].message.nanoappId) == nanoappId) {
      result.push_back(calls[i].message);
    }
  }
  return result;
}

bool HalDevice::WaitForSent(uint64_t nanoappId, size_t count, const Mark& mark,
                            std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return SentTo(nanoappId, mark).size() >= count; }, timeout);
}

bool HalDevice::WaitForEndpoint(char16_t id, size_t count, const Mark& mark,
                                std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&] {
        const auto calls = peers_.hub().CallsOf(Method::kOnHostEndpointConnected);
        size_t seen = 0;
        for (size_t i = mark.endpoints; i < calls.size(); ++i) {
          if (calls[i].endpointInfo.hostEndpointId == id) ++seen;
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
  std::shared_future<bool> done = peers_.hub().DeliverMessage(std::move(message));
  return done.wait_for(kWait) == std::future_status::ready && done.get();
}

std::vector<HalDevice::VendorAtom> HalDevice::AtomsSince(const Mark& mark) const {
  std::vector<VendorAtom> atoms = peers_.stats().Atoms();
  if (mark.atoms >= atoms.size()) return {};
  return std::vector<VendorAtom>(atoms.begin() + static_cast<std::ptrdiff_t>(mark.atoms), atoms.end());
}

bool HalDevice::WaitForAtoms(size_t count, const Mark& mark, std::chrono::milliseconds timeout) const {
  return peers_.stats().WaitForAtoms(mark.atoms + count, timeout);
}

}  // namespace testing
}  // namespace kova
