// The service manager and the process thread pool of the binder stand-in.
#include <android-base/no_destructor.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <atomic>
#include <map>
#include <set>
#include <string>

#include "binder_internal.h"
#include "binder_standin/service_control.h"
#include "thread_pool.h"

namespace binder_standin {
namespace {

// Keeps a process-wide table from instance name to binder, plus a separate set of declared names,
// all guarded by one mutex. Registering a service wakes the threads blocked in
// AServiceManager_waitForService, which search the table again after each wake-up. The table owns
// a strong reference to each binder it holds, and lookups hand the caller a further one.
// References leaving the table are dropped after the mutex is released. The thread pool functions
// only forward to ThreadPool::Process().
struct Registry {
  port::Mutex mu;
  port::CondVar changed;
  // Bumped by CancelServiceWaits: a waiter that sees it change returns null.
  uint64_t cancellations GUARDED_BY(mu) = 0;
  int waiters GUARDED_BY(mu) = 0;
  std::map<std::string, AIBinder*> services GUARDED_BY(mu);  // one strong reference each
  std::set<std::string> declared GUARDED_BY(mu);
};

Registry& GetRegistry() {
  static android::base::NoDestructor<Registry> registry;  // detached threads use it until exit
  return *registry;
}

}  // namespace

void DeclareService(const std::string& instance) {
  Registry& registry = GetRegistry();
  port::MutexLock lock(&registry.mu);
  registry.declared.insert(instance);
  registry.changed.SignalAll();
}

void UndeclareService(const std::string& instance) {
  Registry& registry = GetRegistry();
  port::MutexLock lock(&registry.mu);
  registry.declared.erase(instance);
  registry.changed.SignalAll();
}

void CancelServiceWaits() {
  Registry& registry = GetRegistry();
  port::MutexLock lock(&registry.mu);
  ++registry.cancellations;
  registry.changed.SignalAll();
}

// Counts threads blocked in the wait itself. A thread that has been woken stays counted until it
// gets the mutex back.
int ServiceWaiterCount() {
  Registry& registry = GetRegistry();
  port::MutexLock lock(&registry.mu);
  return registry.waiters;
}

bool KillService(const std::string& instance) {
  AIBinder* binder = nullptr;
  {
    Registry& registry = GetRegistry();
    port::MutexLock lock(&registry.mu);
    auto it = registry.services.find(instance);
    if (it == registry.services.end()) return false;
    binder = it->second;
    // The table's reference passes to the local `binder`, which keeps the object valid through
    // KillBinder below. With the entry gone first, no new lookup can return the dying binder.
    registry.services.erase(it);
  }
  KillBinder(binder);
  AIBinder_decStrong(binder);
  return true;
}

void ResetServiceManager() {
  std::map<std::string, AIBinder*> services;
  {
    Registry& registry = GetRegistry();
    port::MutexLock lock(&registry.mu);
    services.swap(registry.services);
    registry.declared.clear();
    // Woken waiters find no service and an unchanged cancellation count, so they go back to
    // waiting; only CancelServiceWaits makes them give up.
    registry.changed.SignalAll();
  }
  for (auto& [name, binder] : services) AIBinder_decStrong(binder);
}

int ThreadPoolStartCount() { return ThreadPool::Process().StartCount(); }

}  // namespace binder_standin

extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
  if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
  AIBinder_incStrong(binder);
  AIBinder* old = nullptr;
  {
    binder_standin::Registry& registry = binder_standin::GetRegistry();
    port::MutexLock lock(&registry.mu);
    // A new name gets a null slot, so `old` is non-null only on replacement. Adding the same
    // binder again takes one reference and drops one, leaving the count as it was.
    AIBinder*& slot = registry.services[instance];
    old = slot;
    slot = binder;
    registry.changed.SignalAll();
  }
  if (old != nullptr) AIBinder_decStrong(old);
  return EX_NONE;
}

AIBinder* AServiceManager_checkService(const char* instance) {
  binder_standin::Registry& registry = binder_standin::GetRegistry();
  port::MutexLock lock(&registry.mu);
  auto it = registry.services.find(instance);
  if (it == registry.services.end()) return nullptr;
  // Taken under the mutex, so KillService cannot drop the table's reference between the search and
  // this increment. The caller must release it.
  AIBinder_incStrong(it->second);
  return it->second;
}

AIBinder* AServiceManager_waitForService(const char* instance) {
  binder_standin::Registry& registry = binder_standin::GetRegistry();
  port::MutexLock lock(&registry.mu);
  // Only cancellations after this point count: entering at 3, the wait ends once the counter reads
  // 4. The table is searched first, so a service that is already there is returned even after a
  // cancellation.
  const uint64_t cancellations = registry.cancellations;
  for (;;) {
    auto it = registry.services.find(instance);
    if (it != registry.services.end()) {
      AIBinder_incStrong(it->second);
      return it->second;
    }
    if (registry.cancellations != cancellations) return nullptr;
    ++registry.waiters;
    registry.changed.Wait(&registry.mu);
    --registry.waiters;
  }
}

bool AServiceManager_isDeclared(const char* instance) {
  binder_standin::Registry& registry = binder_standin::GetRegistry();
  port::MutexLock lock(&registry.mu);
  return registry.declared.count(instance) != 0;
}

void ABinderProcess_startThreadPool(void) { binder_standin::ThreadPool::Process().Start(); }

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  return binder_standin::ThreadPool::Process().SetMaxThreadCount(numThreads);
}

}  // extern "C"
