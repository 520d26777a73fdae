#include "sim/fake_stats_service.h"

#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_manager.h>
#include <android/binder_status.h>

#include "binder_standin/service_control.h"

namespace kova {
namespace sim {

using ::aidl::android::frameworks::stats::IStats;
using ::aidl::android::frameworks::stats::VendorAtom;

std::string FakeStatsService::InstanceName() {
  return std::string(IStats::descriptor) + "/default";
}

void FakeStatsService::Declare() { binder_standin::DeclareService(InstanceName()); }

void FakeStatsService::Undeclare() { binder_standin::UndeclareService(InstanceName()); }

void FakeStatsService::Unpublish() { binder_standin::KillService(InstanceName()); }

void FakeStatsService::Publish() {
  Declare();
  AServiceManager_addService(asBinder().get(), InstanceName().c_str());
}

ndk::ScopedAStatus FakeStatsService::reportVendorAtom(const VendorAtom& atom) {
  port::MutexLock lock(&mu_);
  atoms_.push_back(atom);
  ++received_;
  changed_.SignalAll();
  while (holding_ && permits_ == 0) changed_.Wait(&mu_);
  if (holding_) --permits_;
  ++completed_;
  changed_.SignalAll();
  if (failing_ || failing_atom_ids_.count(atom.atomId) != 0) {
    return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                            "fake stats service fails this call");
  }
  return ndk::ScopedAStatus::ok();
}

void FakeStatsService::Hold() {
  port::MutexLock lock(&mu_);
  holding_ = true;
  permits_ = 0;
}

void FakeStatsService::Allow(size_t calls) {
  port::MutexLock lock(&mu_);
  permits_ += calls;
  changed_.SignalAll();
}

void FakeStatsService::Release() {
  port::MutexLock lock(&mu_);
  holding_ = false;
  permits_ = 0;
  changed_.SignalAll();
}

void FakeStatsService::SetFailing(bool failing) {
  port::MutexLock lock(&mu_);
  failing_ = failing;
}

void FakeStatsService::FailAtomId(int32_t atom_id) {
  port::MutexLock lock(&mu_);
  failing_atom_ids_.insert(atom_id);
}

std::vector<VendorAtom> FakeStatsService::Atoms() const {
  port::MutexLock lock(&mu_);
  return atoms_;
}

void FakeStatsService::ForgetAtoms() {
  port::MutexLock lock(&mu_);
  atoms_.clear();
}

size_t FakeStatsService::AtomCount() const {
  port::MutexLock lock(&mu_);
  return received_;
}

size_t FakeStatsService::CompletedCount() const {
  port::MutexLock lock(&mu_);
  return completed_;
}

bool FakeStatsService::WaitForAtoms(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  while (received_ < count) {
    if (!changed_.WaitUntil(&mu_, deadline)) return received_ >= count;
  }
  return true;
}

bool FakeStatsService::WaitForCompleted(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  while (completed_ < count) {
    if (!changed_.WaitUntil(&mu_, deadline)) return completed_ >= count;
  }
  return true;
}

}  // namespace sim
}  // namespace kova
