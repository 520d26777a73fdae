// KovaReporter: delivers vendor atoms to the stats service without making the
// caller wait for it. reportVendorAtom copies the atom into a bounded
// process-wide queue (256 waiting atoms) and returns; one detached reporting
// thread, started by the first report, takes the whole queue at a time and
// hands each atom to the service in turn. Delivery is best effort: an atom
// that cannot be queued or delivered is logged and dropped, never retried.
//
// A class of statics, never instantiated. reportVendorAtom is safe from any
// thread; threadLoop and doReportVendorAtom run only on the reporting thread.
// The queue lock is never held together with any other lock, nor while the
// log is written or a binder call runs: a refused atom is rendered and logged
// after the lock is released, by the call that refused it, so a slow log
// (a full pipe on stderr) holds up only that caller. The thread-start lock
// is likewise released before a failed start is logged.
//
// The queue, its lock and its condition variable are built when the library
// is loaded and are deliberately never destroyed: the detached reporting
// thread (and any producer) may still use them while the process exits, and
// destroying a condition variable that a thread waits on would hang exit.
// Not for use from other static initializers (they may run before ours).
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace android {
namespace hardware {
namespace zentra {
namespace vetro {
namespace vendor {
namespace chreatoms {

class KovaReporter {
 public:
  KovaReporter() = delete;

  // Queues a copy of `atom` for the stats service and returns at once; on the
  // first call (or the first after a failed thread start) it starts the
  // reporting thread. With 256 atoms already waiting the atom is logged and
  // dropped. Safe from any thread; never waits for the service.
  static void reportVendorAtom(const ::aidl::android::frameworks::stats::VendorAtom& atom)
      EXCLUDES(atom_queue_access_);
  // The same for an atom that the caller gives up (such as the one that a
  // createVendorAtom call returns): it is moved into the queue instead of
  // copied. A refused atom is left as it was.
  static void reportVendorAtom(::aidl::android::frameworks::stats::VendorAtom&& atom)
      EXCLUDES(atom_queue_access_);

  // The body of the reporting thread: waits for atoms, takes the whole queue
  // and delivers it front to back, forever. Runs only on the reporting thread.
  [[noreturn]] static void threadLoop() EXCLUDES(atom_queue_access_);

  // Looks the stats service up and hands it one atom, logging any failure.
  // Called only on the reporting thread (it owns the service-declared flag).
  static void doReportVendorAtom(const ::aidl::android::frameworks::stats::VendorAtom& atom)
      EXCLUDES(atom_queue_access_);

  // Atoms that may wait in the queue; one more is refused.
  static constexpr size_t kMaxQueuedAtoms = 256;
  // How long the reporting thread keeps looking for the next atom after a
  // batch before it sleeps on the condition variable (why: awaitNextAtom in
  // kova_reporter.cc). An idle reporter never wakes.
  static constexpr std::chrono::microseconds kSpinBeforeWait{50};

 private:
  // Starts the reporting thread unless it runs already; false (logged, with
  // no lock held) when the system gives no thread, leaving the flag unset for
  // the next report.
  static bool ensureReportingThread(const ::aidl::android::frameworks::stats::VendorAtom& atom)
      EXCLUDES(atom_queue_access_);
  // Moves `atom` to the back of the queue; false, with `atom` left as it
  // was, when 256 atoms wait already. Holds the queue lock only for that.
  static bool enqueue(::aidl::android::frameworks::stats::VendorAtom& atom)
      EXCLUDES(atom_queue_access_);

  // Once flag of the reporting thread: set, for good, once the thread has
  // been started. Tested without a lock; set under the start lock in
  // kova_reporter.cc, so exactly one thread is started even when the first
  // reports race.
  static std::atomic<bool> reporting_thread_creation_;

  // Spins, for at most kSpinBeforeWait, until an atom waits. Reporting
  // thread only.
  static void awaitNextAtom();
  // Whether atom_queue_ holds atoms, for awaitNextAtom() to read without the
  // lock; written under it.
  static std::atomic<bool> atoms_waiting_;

  static port::Mutex& atom_queue_access_;
  // Signalled once after every atom appended to atom_queue_.
  static port::CondVar& atom_enqueued_;
  // FIFO of atom copies waiting for the reporting thread.
  static std::deque<::aidl::android::frameworks::stats::VendorAtom>& atom_queue_
      GUARDED_BY(atom_queue_access_);
};

}  // namespace chreatoms
}  // namespace vendor
}  // namespace vetro
}  // namespace zentra
}  // namespace hardware
}  // namespace android
