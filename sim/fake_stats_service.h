// FakeStatsService: a stats service for the tests and the simulated device.
// It records every atom it receives, in order, and can be switched while the
// code under test runs:
//   - undeclared, declared but not running, or running (the static helpers
//     below and Publish()), or registered under a binder that has died
//     (PublishDead(): what a look-up that raced the service's death gets);
//   - held: each call waits inside reportVendorAtom, on the service's own
//     thread, until the test lets it through (Hold, Allow, Release);
//   - refusing: calls return a status that is not OK (all of them, or those
//     of one atom ID). That is the service's own record (RefusedCount): the
//     call is one-way, so a caller through a binder is never told. The atom
//     is still recorded as received.
// A long run can drop the record (ForgetAtoms, which gives its memory back)
// or keep none at all (KeepAtoms(false)); the counts stay either way.
//
// Created with ndk::SharedRefBase::make, on the service's side: that starts
// its delivery thread (BnStats). Once published, the service manager holds a
// strong reference. Every member is safe to call from any thread.
// reportVendorAtom, called through a binder (the library's BpStats), runs on
// the delivery thread, one call at a time in call order, and a call still
// queued when the binder dies is lost (LostCount); called on the object
// itself, it runs on the caller's thread. All waits of the test-side calls
// are bounded.
#pragma once

#include <aidl/android/frameworks/stats/BnStats.h>
#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace sim {

class FakeStatsService : public ::aidl::android::frameworks::stats::BnStats {
 public:
  FakeStatsService() = default;

  // The stats instance name, IStats::descriptor + "/default".
  static std::string InstanceName();
  // Declares the instance without running a service there: look-ups wait.
  static void Declare();
  // Undeclares the instance; a running service stays registered.
  static void Undeclare();
  // Removes the running service (its binder dies); the declaration stays.
  static void Unpublish();

  // Declares the instance and runs this service there, replacing any other
  // (under a new binder if its last one died).
  void Publish();
  // Declares the instance and registers this service's binder there after
  // its death: every call through it fails with STATUS_DEAD_OBJECT, until
  // Publish() runs the service again.
  void PublishDead();

  ndk::ScopedAStatus reportVendorAtom(
      const ::aidl::android::frameworks::stats::VendorAtom& atom) override EXCLUDES(mu_);

  // From now on each call waits inside reportVendorAtom until let through
  // (holding the service's own thread, not its caller).
  void Hold() EXCLUDES(mu_);
  // While held, lets `calls` more calls through (waiting ones first).
  void Allow(size_t calls) EXCLUDES(mu_);
  // Stops holding: every waiting and later call goes through.
  void Release() EXCLUDES(mu_);

  // The service refuses every atom (true) or none for this reason (false):
  // its calls return a status that is not OK.
  void SetFailing(bool failing) EXCLUDES(mu_);
  // The service refuses the atoms of this ID.
  void FailAtomId(int32_t atom_id) EXCLUDES(mu_);

  // The atoms received so far (since the last ForgetAtoms), in order of
  // arrival (a held call counts as received when it enters).
  std::vector<::aidl::android::frameworks::stats::VendorAtom> Atoms() const EXCLUDES(mu_);
  // Drops the record of received atoms and releases its memory (the counts
  // stay), for long runs.
  void ForgetAtoms() EXCLUDES(mu_);
  // Whether later atoms are recorded for Atoms() (the default); a service
  // whose owner keeps its own record of what arrived needs none.
  void KeepAtoms(bool keep) EXCLUDES(mu_);
  // The heap memory that the record holds now, in bytes (as the allocator
  // counts it: each block's usable size and header).
  size_t RecordBytes() const EXCLUDES(mu_);
  // The heap memory that one atom's own blocks hold (its values, strings and
  // annotations; not the atom object itself).
  static size_t HeapBytes(const ::aidl::android::frameworks::stats::VendorAtom& atom);
  // The heap memory of one block that the allocator handed out (its usable
  // size and its header); 0 for null.
  static size_t BlockBytes(const void* block);
  // Atoms received so far, forgotten ones included.
  size_t AtomCount() const EXCLUDES(mu_);
  // Calls that have returned (each counted after its hold ended).
  size_t CompletedCount() const EXCLUDES(mu_);
  // Atoms that the service refused (a status that is not OK), forgotten
  // ones included.
  size_t RefusedCount() const EXCLUDES(mu_);
  // Calls made through a binder that were never run: the binder died while
  // they waited for the delivery thread.
  uint64_t LostCount() const;
  // Waits until at least `count` atoms were received (forgotten ones
  // included); false on time-out.
  bool WaitForAtoms(size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
      EXCLUDES(mu_);
  // Waits until at least `count` calls have returned; false on time-out.
  bool WaitForCompleted(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
      EXCLUDES(mu_);
  // Waits until the service has run (or lost) every call made through a
  // binder so far; false on time-out.
  bool WaitForIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable port::Mutex mu_;
  mutable port::CondVar changed_;
  std::vector<::aidl::android::frameworks::stats::VendorAtom> atoms_ GUARDED_BY(mu_);
  size_t received_ GUARDED_BY(mu_) = 0;
  size_t completed_ GUARDED_BY(mu_) = 0;
  size_t refused_ GUARDED_BY(mu_) = 0;
  bool keep_atoms_ GUARDED_BY(mu_) = true;
  bool holding_ GUARDED_BY(mu_) = false;
  size_t permits_ GUARDED_BY(mu_) = 0;
  bool failing_ GUARDED_BY(mu_) = false;
  std::set<int32_t> failing_atom_ids_ GUARDED_BY(mu_);
};

}  // namespace sim
}  // namespace kova
