#include "reporting/kova_reporter.h"

#include <aidl/android/frameworks/stats/IStats.h>
#include <android-base/no_destructor.h>
#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "common/kova_log.h"
#include "common/thread.h"
#include "port/cpu_relax.h"

namespace android {
namespace hardware {
namespace zentra {
namespace vetro {
namespace vendor {
namespace chreatoms {

using ::aidl::android::frameworks::stats::IStats;
using ::aidl::android::frameworks::stats::VendorAtom;

namespace {

// Serialises the start of the reporting thread. Taken only while the thread
// is not yet running, never together with the queue lock. Built at load and
// never destroyed, like the queue's statics.
android::base::NoDestructor<port::Mutex> thread_start_lock_storage;
port::Mutex& thread_start_lock = *thread_start_lock_storage;

// The storage of the queue's statics below, built at load and never
// destroyed: the detached reporting thread may use them while the process
// exits.
android::base::NoDestructor<port::Mutex> atom_queue_access_storage;
android::base::NoDestructor<port::CondVar> atom_enqueued_storage;
android::base::NoDestructor<std::deque<VendorAtom>> atom_queue_storage;

// Whether the stats service instance has been found declared; once true it
// stays true. Only the reporting thread reads or writes it.
bool service_declared = false;

// Starts the detached reporting thread; false, with the system's reason in
// `failure`, when the system gives no thread.
bool StartReportingThread(std::string* failure) REQUIRES(thread_start_lock) {
  const int error = kova::Thread::StartDetached("KovaReporter", [] { KovaReporter::threadLoop(); });
  if (error == 0) return true;
  *failure = std::generic_category().message(error);
  return false;
}

}  // namespace

std::atomic<bool> KovaReporter::reporting_thread_creation_{false};
// Bound at load to storage that is never destroyed (see the header).
port::Mutex& KovaReporter::atom_queue_access_ = *atom_queue_access_storage;
port::CondVar& KovaReporter::atom_enqueued_ = *atom_enqueued_storage;
std::atomic<bool> KovaReporter::atoms_waiting_{false};
std::deque<VendorAtom>& KovaReporter::atom_queue_ = *atom_queue_storage;

bool KovaReporter::ensureReportingThread(const VendorAtom& atom) {
  if (reporting_thread_creation_.load(std::memory_order_acquire)) return true;
  std::string failure;
  {
    port::MutexLock lock(&thread_start_lock);
    if (reporting_thread_creation_.load(std::memory_order_relaxed)) return true;
    if (StartReportingThread(&failure)) {
      reporting_thread_creation_.store(true, std::memory_order_release);
      return true;
    }
  }
  // Logged with no lock held: a slow log must not hold up other reports.
  const std::string text = atom.toString();
  KOVA_LOGE("KovaReporter could not start its thread (%s), dropping atom: %s.", failure.c_str(),
            text.c_str());
  return false;
}

void KovaReporter::reportVendorAtom(const VendorAtom& atom) {
  // Copied before the lock, so that the critical section is only the append.
  reportVendorAtom(VendorAtom(atom));
}

void KovaReporter::reportVendorAtom(VendorAtom&& atom) {
  if (!ensureReportingThread(atom)) return;
  if (!enqueue(atom)) {
    // Rendered and logged after the queue lock is released, so that a slow
    // log holds up neither other producers nor the reporting thread. The
    // refused atom is still the caller's.
    const std::string text = atom.toString();
    KOVA_LOGE("KovaReporter queue is full, dropping atom: %s.", text.c_str());
    return;
  }
  atom_enqueued_.Signal();
}

bool KovaReporter::enqueue(VendorAtom& atom) {
  port::MutexLock lock(&atom_queue_access_);
  if (atom_queue_.size() >= kMaxQueuedAtoms) return false;
  atom_queue_.push_back(std::move(atom));
  atoms_waiting_.store(true, std::memory_order_release);
  return true;
}

void KovaReporter::threadLoop() {
  for (;;) {
    {
      std::deque<VendorAtom> batch;
      {
        port::MutexLock lock(&atom_queue_access_);
        atom_enqueued_.Wait(&atom_queue_access_,
                            [&]() REQUIRES(atom_queue_access_) { return !atom_queue_.empty(); });
        batch.swap(atom_queue_);
        atoms_waiting_.store(false, std::memory_order_relaxed);
      }
      for (const VendorAtom& atom : batch) doReportVendorAtom(atom);
    }  // the batch is freed before the thread looks for the next atom
    awaitNextAtom();
  }
}

// In a stream of atoms the next one finds the thread awake, so the reporter
// costs no futex wake per atom (the largest cost of a report when the thread
// sleeps); an atom on its own costs kSpinBeforeWait more CPU time once.
void KovaReporter::awaitNextAtom() {
  const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeWait;
  while (!atoms_waiting_.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < deadline) {
    port::CpuRelax();
  }
}

void KovaReporter::doReportVendorAtom(const VendorAtom& atom) {
  const std::string instance = std::string(IStats::descriptor) + "/default";
  std::shared_ptr<IStats> stats;
  if (!service_declared) {
    service_declared = AServiceManager_isDeclared(instance.c_str());
    if (!service_declared) KOVA_LOGE("Stats service is not registered.");
  }
  if (service_declared) {
    // The proxy holds its own reference; this one is released at once.
    const ndk::SpAIBinder binder(AServiceManager_waitForService(instance.c_str()));
    stats = IStats::fromBinder(binder);
  }
  if (stats == nullptr) {
    KOVA_LOGE("Failed to get IStats service.");
    return;
  }
  const ndk::ScopedAStatus status = stats->reportVendorAtom(atom);
  if (!status.isOk()) KOVA_LOGE("Failed to report atom (ID = %d).", atom.atomId);
}

}  // namespace chreatoms
}  // namespace vendor
}  // namespace vetro
}  // namespace zentra
}  // namespace hardware
}  // namespace android
