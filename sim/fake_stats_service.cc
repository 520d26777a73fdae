/*
 * Receives vendor atoms as a stats service, with a gate that can hold calls back and switches that
 * refuse them. A report is counted as received, waits at the gate while Hold is in force, and is
 * then counted as completed and either accepted or refused. Allow lets a number of held calls
 * through and Release opens the gate. The counters, gate and kept atoms share mu_, and changed_
 * serves both the held reports and the tests waiting on counts. The byte functions at the top add
 * up the heap memory that the kept atoms occupy.
 */
#include "sim/fake_stats_service.h"

#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_manager.h>
#include <android/binder_status.h>
#include <malloc.h>

#include "binder_standin/service_control.h"

namespace kova {
namespace sim {

using ::aidl::android::frameworks::stats::IStats;
using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

namespace {

size_t Block(const void* block) { return FakeStatsService::BlockBytes(block); }

// Goes by capacity, not length: a string that grew and was then shortened still holds its block.
size_t StringBytes(const std::string& text) {
  // A string no longer than the one that fits inside the object holds no block.
  return text.capacity() > std::string().capacity() ? Block(text.data()) : 0;
}

// Counts the vector's own block only; memory that its elements own is added by the caller. An
// absent vector, or one without capacity, gives 0.
template <class Vector>
size_t VectorBytes(const std::optional<Vector>& vector) {
  return vector && vector->capacity() > 0 ? Block(vector->data()) : 0;
}

size_t ValueBytes(const VendorAtomValue& value) {
  switch (value.getTag()) {
    case VendorAtomValue::stringValue:
      return StringBytes(value.get<VendorAtomValue::stringValue>());
    case VendorAtomValue::repeatedIntValue:
      return VectorBytes(value.get<VendorAtomValue::repeatedIntValue>());
    case VendorAtomValue::repeatedLongValue:
      return VectorBytes(value.get<VendorAtomValue::repeatedLongValue>());
    case VendorAtomValue::repeatedFloatValue:
      return VectorBytes(value.get<VendorAtomValue::repeatedFloatValue>());
    case VendorAtomValue::repeatedStringValue: {
      const auto& strings = value.get<VendorAtomValue::repeatedStringValue>();
      size_t bytes = VectorBytes(strings);
      if (strings) {
        for (const auto& text : *strings) bytes += text ? StringBytes(*text) : 0;
      }
      return bytes;
    }
    case VendorAtomValue::repeatedBoolValue: {
      // std::vector<bool> shows no block: its words, and a header.
      const auto& bools = value.get<VendorAtomValue::repeatedBoolValue>();
      // Rounds up to whole 8-byte words. With an 8-byte size_t, a capacity of 64 gives 8 + 8 = 16
      // bytes and one of 128 gives 16 + 8 = 24.
      return bools && bools->capacity() > 0 ? (bools->capacity() + 63) / 64 * 8 + sizeof(size_t)
                                            : 0;
    }
    case VendorAtomValue::byteArrayValue:
      return VectorBytes(value.get<VendorAtomValue::byteArrayValue>());
    case VendorAtomValue::intValue:
    case VendorAtomValue::longValue:
    case VendorAtomValue::floatValue:
    case VendorAtomValue::boolValue:
      return 0;
  }
  return 0;
}

}  // namespace

// The pointer must be the start of a malloc block, as data() of a vector or long string is here.
// With an 8-byte size_t, a block with 24 usable bytes counts as 32.
size_t FakeStatsService::BlockBytes(const void* block) {
  return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block)) + sizeof(size_t);
}

// Leaves out the VendorAtom object itself; RecordBytes covers that through the block of atoms_.
size_t FakeStatsService::HeapBytes(const VendorAtom& atom) {
  size_t bytes = StringBytes(atom.reverseDomainName);
  if (atom.values.capacity() > 0) bytes += Block(atom.values.data());
  for (const VendorAtomValue& value : atom.values) bytes += ValueBytes(value);
  bytes += VectorBytes(atom.valuesAnnotations) + VectorBytes(atom.atomAnnotations);
  if (atom.valuesAnnotations) {
    for (const auto& set : *atom.valuesAnnotations) {
      if (set && set->annotations.capacity() > 0) bytes += Block(set->annotations.data());
    }
  }
  return bytes;
}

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

void FakeStatsService::PublishDead() {
  Publish();
  // This reference keeps the binder alive while Unpublish kills it, so the same, now dead, binder
  // is added again.
  const ndk::SpAIBinder binder = asBinder();
  Unpublish();
  AServiceManager_addService(binder.get(), InstanceName().c_str());
}

ndk::ScopedAStatus FakeStatsService::reportVendorAtom(const VendorAtom& atom) {
  port::MutexLock lock(&mu_);
  if (keep_atoms_) atoms_.push_back(atom);
  // Counted and signalled before the gate, so WaitForAtoms also sees calls that are being held.
  ++received_;
  changed_.SignalAll();
  // The wait gives up mu_, so other reports and the controls can go on. With three calls held,
  // Allow(2) lets two through, each using a permit, and the third stays until another Allow or
  // Release.
  changed_.Wait(&mu_, [&]() REQUIRES(mu_) { return !holding_ || permits_ != 0; });
  if (holding_) --permits_;
  ++completed_;
  // Decided after the gate, so SetFailing or FailAtomId also affects calls already held. A refused
  // call still counts as completed.
  const bool refuse = failing_ || failing_atom_ids_.count(atom.atomId) != 0;
  if (refuse) ++refused_;
  changed_.SignalAll();
  if (refuse) {
    return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                            "fake stats service refuses this atom");
  }
  return ndk::ScopedAStatus::ok();
}

// Permits left from earlier are dropped, including those from an Allow made while nothing was
// held. No signal is needed, since this can only close the gate.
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

// SetFailing(false) does not clear these IDs; they are refused independently of it.
void FakeStatsService::FailAtomId(int32_t atom_id) {
  port::MutexLock lock(&mu_);
  failing_atom_ids_.insert(atom_id);
}

std::vector<VendorAtom> FakeStatsService::Atoms() const {
  port::MutexLock lock(&mu_);
  return atoms_;
}

void FakeStatsService::ForgetAtoms() {
  std::vector<VendorAtom> forgotten;
  {
    port::MutexLock lock(&mu_);
    // The swap gives up the vector's capacity as well, so RecordBytes falls to 0 until another
    // atom is kept. The counters are untouched.
    forgotten.swap(atoms_);
  }
  // Freed here, outside the lock.
}

// Atoms that arrive while this is off are still counted, held and refused as usual, and those kept
// earlier stay.
void FakeStatsService::KeepAtoms(bool keep) {
  port::MutexLock lock(&mu_);
  keep_atoms_ = keep;
}

size_t FakeStatsService::RecordBytes() const {
  port::MutexLock lock(&mu_);
  size_t bytes = atoms_.capacity() > 0 ? Block(atoms_.data()) : 0;
  for (const VendorAtom& atom : atoms_) bytes += HeapBytes(atom);
  return bytes;
}

size_t FakeStatsService::AtomCount() const {
  port::MutexLock lock(&mu_);
  return received_;
}

size_t FakeStatsService::CompletedCount() const {
  port::MutexLock lock(&mu_);
  return completed_;
}

size_t FakeStatsService::RefusedCount() const {
  port::MutexLock lock(&mu_);
  return refused_;
}

uint64_t FakeStatsService::LostCount() const { return onewayQueue().Lost(); }

bool FakeStatsService::WaitForIdle(std::chrono::milliseconds timeout) const {
  return onewayQueue().WaitIdle(timeout);
}

// The count is a total that ForgetAtoms does not reset.
bool FakeStatsService::WaitForAtoms(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return received_ >= count; });
}

// Unlike WaitForAtoms, this is not satisfied by a call still held at the gate.
bool FakeStatsService::WaitForCompleted(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return completed_ >= count; });
}

}  // namespace sim
}  // namespace kova
