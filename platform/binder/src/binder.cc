// AIBinder reference counting, weak references and death notification.
#include <android-base/no_destructor.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "binder_internal.h"
#include "binder_standin/service_control.h"
#include "thread_pool.h"

namespace binder_standin {
namespace {

struct NotificationCount {
  port::Mutex mu;
  port::CondVar idle;
  int pending GUARDED_BY(mu) = 0;
  // While held, notifications wait here instead of on the pool.
  bool held GUARDED_BY(mu) = false;
  std::vector<std::function<void()>> waiting GUARDED_BY(mu);
};

NotificationCount& Notifications() {
  static android::base::NoDestructor<NotificationCount> count;  // pool threads use it until exit
  return *count;
}

// Runs with no lock held. The count drops only after onDied and onUnlinked have both returned, so
// a waiter that sees 0 knows the cookie's last use is over.
void Notify(const DeathLink& link) {
  link.recipient->onDied(link.cookie);
  EndLinks({link});
  NotificationCount& count = Notifications();
  port::MutexLock lock(&count.mu);
  --count.pending;
  count.idle.SignalAll();
}

void PostNotification(std::function<void()> work) {
  NotificationCount& count = Notifications();
  {
    port::MutexLock lock(&count.mu);
    // Counted before the work can reach the pool; otherwise a fast pool thread could decrement
    // first and take the count to -1.
    ++count.pending;
    if (count.held) {
      count.waiting.push_back(std::move(work));
      return;
    }
  }
  ThreadPool::Process().Post(std::move(work));
}

// Takes the links of `recipient` out of every binder it was linked to.
std::vector<DeathLink> TakeLinksOf(const std::shared_ptr<RecipientState>& recipient) {
  std::vector<std::shared_ptr<WeakControl>> binders;
  {
    port::MutexLock lock(&recipient->mu);
    // Swapping the list out lets the recipient's mutex go before any binder's is taken.
    // AIBinder_linkToDeath takes a control's mutex while holding the recipient's, so nesting them
    // the other way round here could deadlock.
    binders.swap(recipient->binders);
  }
  std::vector<DeathLink> taken;
  for (const std::shared_ptr<WeakControl>& control : binders) {
    // Held throughout the scan: AIBinder_decStrong needs this mutex to clear the pointer before it
    // deletes, so the binder cannot vanish meanwhile.
    port::MutexLock weakLock(&control->mu);
    AIBinder* binder = control->binder;
    if (binder == nullptr) continue;
    port::MutexLock lock(&binder->mu);
    auto& links = binder->links;
    for (auto it = links.begin(); it != links.end();) {
      if (it->recipient == recipient) {
        taken.push_back(std::move(*it));
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
  return taken;
}

}  // namespace

void EndLinks(const std::vector<DeathLink>& links) {
  for (const DeathLink& link : links) {
    // The callback is read as the link ends, not when it was made, and OnUnlinked() releases the
    // recipient's mutex before the call.
    const AIBinder_DeathRecipient_onBinderUnlinked onUnlinked = link.recipient->OnUnlinked();
    if (onUnlinked != nullptr) onUnlinked(link.cookie);
  }
}

void KillBinder(AIBinder* binder) {
  std::vector<DeathLink> links;
  {
    port::MutexLock lock(&binder->mu);
    // The flag is set under the same mutex that AIBinder_linkToDeath holds for its check, so a
    // racing link is either in the swapped list and notified, or refused as dead. A second kill
    // finds true and posts nothing.
    if (binder->dead.exchange(true)) return;
    links.swap(binder->links);
  }
  for (DeathLink& link : links) {
    PostNotification([link = std::move(link)] { Notify(link); });
  }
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
  // Held notifications count as pending too, so waiting while they are held runs into the
  // time-out.
  return count.idle.WaitUntil(&count.mu, deadline,
                              [&]() REQUIRES(count.mu) { return count.pending == 0; });
}

void HoldDeathNotifications(bool hold) {
  std::vector<std::function<void()>> released;
  NotificationCount& count = Notifications();
  {
    port::MutexLock lock(&count.mu);
    count.held = hold;
    if (!hold) released.swap(count.waiting);
  }
  // Posted outside the lock; the count was already raised when each was held, so it is not raised
  // again.
  for (std::function<void()>& work : released) ThreadPool::Process().Post(std::move(work));
}

void SetLinkToDeathStatus(AIBinder* binder, binder_status_t status) {
  port::MutexLock lock(&binder->mu);
  binder->linkStatus = status;
}

// The binder starts with a strong count of 1, which passes to the caller. Its weak control starts
// out empty and must point back at the binder before any weak reference can be promoted.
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
  if (binder == nullptr || binder->dead.load()) return nullptr;
  // The returned copy keeps the service object alive for the caller even if the binder is killed
  // or released during the call.
  return binder->local;
}

}  // namespace binder_standin

extern "C" {

void AIBinder_incStrong(AIBinder* binder) { binder->strong.fetch_add(1); }

void AIBinder_decStrong(AIBinder* binder) {
  // fetch_sub returns the value before the decrement: from 2 it returns 2 and one owner remains;
  // from 1 it returns 1 and this caller does the teardown.
  if (binder->strong.fetch_sub(1) != 1) return;
  {
    // Weak promotion never revives a count of 0, so the binder is ours now.
    port::MutexLock lock(&binder->weak->mu);
    binder->weak->binder = nullptr;
  }
  std::vector<binder_standin::DeathLink> links;
  {
    port::MutexLock lock(&binder->mu);
    links.swap(binder->links);
  }
  // The links end with the binder.
  binder_standin::EndLinks(links);
  delete binder;
}

bool AIBinder_isAlive(const AIBinder* binder) { return !binder->dead.load(); }

// Shares the control block, not the binder, so a weak reference neither keeps the binder alive nor
// dangles after it. The caller must hold a strong reference here.
AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) { return new AIBinder_Weak{binder->weak}; }

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) { delete weakBinder; }

// Checks existence, not life: a killed binder that still has owners is promoted, so callers that
// need a live one also ask AIBinder_isAlive.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
  port::MutexLock lock(&weakBinder->control->mu);
  AIBinder* binder = weakBinder->control->binder;
  if (binder == nullptr) return nullptr;
  int count = binder->strong.load();
  while (count > 0) {
    // A failed exchange reloads count. If it read 1 and the last owner releases first, the
    // exchange fails, count becomes 0 and the loop ends with null; otherwise 1 becomes 2.
    if (binder->strong.compare_exchange_weak(count, count + 1)) return binder;
  }
  return nullptr;
}

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
  // Refusing null here lets Notify call onDied unchecked.
  if (onBinderDied == nullptr) return nullptr;
  return new AIBinder_DeathRecipient{
      std::make_shared<binder_standin::RecipientState>(onBinderDied)};
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
  if (recipient == nullptr) return;
  port::MutexLock lock(&recipient->state->mu);
  recipient->state->unlinkedCallback = onUnlinked;
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
  if (recipient == nullptr) return;
  // Notifications already in flight hold the state and run later.
  binder_standin::EndLinks(binder_standin::TakeLinksOf(recipient->state));
  delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  {
    port::MutexLock lock(&binder->mu);
    // An injected status wins over death: a dead binder with one set returns that status, not
    // STATUS_DEAD_OBJECT.
    if (binder->linkStatus != STATUS_OK) return binder->linkStatus;
    if (binder->dead.load()) return STATUS_DEAD_OBJECT;
    binder->links.push_back({recipient->state, cookie});
  }
  binder_standin::RecipientState& state = *recipient->state;
  // Taken only after the binder's mutex is released, because the clean-up below locks weak
  // controls, which come before a binder's mutex in the lock order.
  port::MutexLock lock(&state.mu);
  // Binders that are gone, or this one again, need no entry of their own.
  auto& binders = state.binders;
  binders.erase(std::remove_if(binders.begin(), binders.end(),
                               [&](const std::shared_ptr<binder_standin::WeakControl>& control) {
                                 // Linking twice to one binder with cookies A and B makes two
                                 // links but keeps one entry, through which TakeLinksOf finds
                                 // both. Returning early also avoids locking this binder's own
                                 // control.
                                 if (control == binder->weak) return true;
                                 port::MutexLock weakLock(&control->mu);
                                 return control->binder == nullptr;
                               }),
                binders.end());
  binders.push_back(binder->weak);
  return STATUS_OK;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  std::vector<binder_standin::DeathLink> ended;
  {
    port::MutexLock lock(&binder->mu);
    auto& links = binder->links;
    // Both cookie and recipient must match. If the same pair was linked twice, one call ends only
    // the first such link. A link already taken by a kill is not found, so its notification still
    // runs.
    auto it = std::find_if(links.begin(), links.end(), [&](const binder_standin::DeathLink& link) {
      return link.cookie == cookie && link.recipient == recipient->state;
    });
    if (it == links.end()) return STATUS_NAME_NOT_FOUND;
    ended.push_back(std::move(*it));
    links.erase(it);
  }
  binder_standin::EndLinks(ended);
  return STATUS_OK;
}

}  // extern "C"
