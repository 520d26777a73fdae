/*
 * Fills the hub's nanoapp list before publishing the hub, so a client that finds the service never
 * sees it without its nanoapps.
 */
#include "sim/hal_peers.h"

#include <android/binder_interface_utils.h>

#include <utility>

namespace kova {
namespace sim {

HalPeers::HalPeers(const std::vector<uint64_t>& nanoapps)
    : hub_(ndk::SharedRefBase::make<FakeContextHub>()),
      stats_(ndk::SharedRefBase::make<FakeStatsService>()) {
  std::vector<FakeContextHub::NanoappInfo> list;
  for (uint64_t id : nanoapps) {
    FakeContextHub::NanoappInfo info;
    // The AIDL field is signed; the cast keeps all 64 bits.
    info.nanoappId = static_cast<int64_t>(id);
    info.enabled = true;
    list.push_back(info);
  }
  hub_->SetNanoapps(std::move(list));
  hub_->Publish();
  stats_->Publish();
}

}  // namespace sim
}  // namespace kova
