// AIBinder reference counting, weak references and death notification.
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <pthread.h>

#include <algorithm>
#include <thread>

#include "binder_internal.h"
#include "binder_standin/service_control.h"

namespace binder_standin {
namespace {

// The recipient whose notification runs on this thread, if any.
thread_local RecipientState* notifying_recipient = nullptr;

// Counts the death threads that have been started but have not finished. KillBinder raises pending
// and the thread lowers it as its last step, so zero means no callback is still to run.
struct NotificationCount {
  port::Mutex mu;
  port::CondVar idle;
  int pending GUARDED_BY(mu) = 0;
};

NotificationCount& Notifications() {
  static auto* count = new NotificationCount;  // never destroyed: detached threads use it
  return *count;
}

// Runs the callbacks one after another in link order on the calling thread. A link holds its
// recipient weakly, so one whose state is gone is skipped.
void Notify(const std::vector<DeathLink>& links) {
  for (const DeathLink& link : links) {
    std::shared_ptr<RecipientState> state = link.recipient.lock();
    if (state == nullptr) continue;
    {
      port::MutexLock lock(&state->mu);
      if (state->deleted) continue;
      // Raised under the same lock that checked deleted, so a concurrent delete either is seen
      // here or sees this count and waits.
      ++state->in_flight;
    }
    notifying_recipient = state.get();
    // No lock is held here, so the callback may link, unlink or delete its own recipient. The
    // local shared_ptr keeps the state valid for the lines after it.
    state->on_died(link.cookie);
    notifying_recipient = nullptr;
    port::MutexLock lock(&state->mu);
    --state->in_flight;
    state->idle.SignalAll();
  }
}

}  // namespace

void KillBinder(AIBinder* binder) {
  std::vector<DeathLink> links;
  {
    port::MutexLock lock(&binder->mu);
    // Only the first kill gets past this. Setting dead and taking the links under one lock means a
    // concurrent AIBinder_linkToDeath either lands in this list or is refused.
    if (binder->dead.exchange(true)) return;
    links.swap(binder->links);
  }
  NotificationCount& count = Notifications();
  {
    port::MutexLock lock(&count.mu);
    // Counted before the thread exists, otherwise a wait right after a kill could see zero and
    // return too early.
    ++count.pending;
  }
  std::thread([links = std::move(links)] {
    pthread_setname_np(pthread_self(), "binder:death");
    Notify(links);
    NotificationCount& count = Notifications();
    port::MutexLock lock(&count.mu);
    --count.pending;
    count.idle.SignalAll();
  }).detach();
}

int PendingDeathNotifications() {
  NotificationCount& count = Notifications();
  port::MutexLock lock(&count.mu);
  return count.pending;
}

bool WaitForDeathNotifications(std::chrono::milliseconds timeout) {
  NotificationCount& count = Notifications();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&count.mu);
  // The deadline is absolute, so early wake-ups do not extend the wait. On time-out the count is
  // read once more, in case the last thread finished just then.
  while (count.pending > 0) {
    if (!count.idle.WaitUntil(&count.mu, deadline)) return count.pending == 0;
  }
  return true;
}

void SetLinkToDeathStatus(AIBinder* binder, binder_status_t status) {
  port::MutexLock lock(&binder->mu);
  binder->link_status = status;
}

AIBinder* NewLocalBinder(std::shared_ptr<ndk::ICInterface> local, const char* descriptor) {
  auto* binder = new AIBinder(std::move(local), descriptor);
  port::MutexLock lock(&binder->weak->mu);
  binder->weak->binder = binder;
  return binder;
}

const char* GetDescriptor(const AIBinder* binder) {
  return binder == nullptr ? "" : binder->descriptor.c_str();
}

std::shared_ptr<ndk::ICInterface> GetLocalIfAlive(const AIBinder* binder) {
  // The returned shared_ptr keeps the service object alive for a call already under way, even if
  // the binder is killed after this check.
  if (binder == nullptr || binder->dead.load()) return nullptr;
  return binder->local;
}

}  // namespace binder_standin

extern "C" {

void AIBinder_incStrong(AIBinder* binder) { binder->strong.fetch_add(1); }

void AIBinder_decStrong(AIBinder* binder) {
  // fetch_sub returns the old count: 2 means another owner remains, 1 means this was the last
  // reference.
  if (binder->strong.fetch_sub(1) != 1) return;
  {
    // Weak promotion never revives a count of 0, so the binder is ours now.
    port::MutexLock lock(&binder->weak->mu);
    // Taking the lock waits for a promotion that is still reading the binder; later ones find
    // null. Only then may the binder be freed.
    binder->weak->binder = nullptr;
  }
  delete binder;
}

bool AIBinder_isAlive(const AIBinder* binder) { return !binder->dead.load(); }

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) { return new AIBinder_Weak{binder->weak}; }

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) { delete weakBinder; }

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
  port::MutexLock lock(&weakBinder->control->mu);
  AIBinder* binder = weakBinder->control->binder;
  if (binder == nullptr) return nullptr;
  int count = binder->strong.load();
  // A failed exchange reloads count, so the loop retries with the current value: 1 becomes 2, but
  // 0 ends it with null. A plain increment could hand out a binder about to be deleted.
  while (count > 0) {
    if (binder->strong.compare_exchange_weak(count, count + 1)) return binder;
  }
  return nullptr;
}

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
  if (onBinderDied == nullptr) return nullptr;
  return new AIBinder_DeathRecipient{
      std::make_shared<binder_standin::RecipientState>(onBinderDied)};
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
  if (recipient == nullptr) return;
  binder_standin::RecipientState* state = recipient->state.get();
  {
    port::MutexLock lock(&state->mu);
    state->deleted = true;
    // A callback deleting its own recipient must not wait for itself: with in_flight 1 and own 1
    // it returns at once, with in_flight 2 it waits for the other thread.
    const int own = binder_standin::notifying_recipient == state ? 1 : 0;
    while (state->in_flight > own) state->idle.Wait(&state->mu);
  }
  delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  port::MutexLock lock(&binder->mu);
  if (binder->link_status != STATUS_OK) return binder->link_status;
  if (binder->dead.load()) return STATUS_DEAD_OBJECT;
  // Duplicates are not filtered: the same recipient and cookie linked twice are notified twice,
  // and each unlink removes one entry.
  binder->links.push_back({recipient->state, cookie});
  return STATUS_OK;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  port::MutexLock lock(&binder->mu);
  auto& links = binder->links;
  auto it = std::find_if(links.begin(), links.end(), [&](const binder_standin::DeathLink& link) {
    return link.cookie == cookie && link.recipient.lock() == recipient->state;
  });
  // Also reached once the binder has been killed, because KillBinder took the links; the callback
  // may then still run.
  if (it == links.end()) return STATUS_NAME_NOT_FOUND;
  links.erase(it);
  return STATUS_OK;
}

}  // extern "C"
