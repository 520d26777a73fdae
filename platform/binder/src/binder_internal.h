// Internals shared by the binder stand-in's sources.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "port/mutex.h"

namespace binder_standin {

struct WeakControl;

// The state of one death recipient. Each link holds it (with its cookie)
// until the link ends, so a notification in flight when the recipient is
// deleted still runs, and onUnlinked is called once per link as it ends.
struct RecipientState {
  explicit RecipientState(AIBinder_DeathRecipient_onBinderDied fn) : onDied(fn) {}
  const AIBinder_DeathRecipient_onBinderDied onDied;
  port::Mutex mu;
  AIBinder_DeathRecipient_onBinderUnlinked unlinkedCallback GUARDED_BY(mu) = nullptr;
  // The binders this recipient was linked to (for delete to unlink it).
  std::vector<std::shared_ptr<WeakControl>> binders GUARDED_BY(mu);

  AIBinder_DeathRecipient_onBinderUnlinked OnUnlinked() {
    port::MutexLock lock(&mu);
    return unlinkedCallback;
  }
};

struct DeathLink {
  std::shared_ptr<RecipientState> recipient;
  void* cookie;
};

// Tells each ended link's recipient, on the calling thread.
void EndLinks(const std::vector<DeathLink>& links);

// Marks `binder` dead and posts one notification per linked recipient to the
// process's binder thread pool.
void KillBinder(AIBinder* binder);

}  // namespace binder_standin

// Lets weak references find out, under `mu`, whether the binder still exists.
// Lock order: a WeakControl's mu before its binder's mu.
struct binder_standin::WeakControl {
  port::Mutex mu;
  AIBinder* binder GUARDED_BY(mu) = nullptr;
};

struct AIBinder {
  std::atomic<int> strong{1};
  const std::shared_ptr<ndk::ICInterface> local;
  const std::string descriptor;
  const std::shared_ptr<binder_standin::WeakControl> weak;
  std::atomic<bool> dead{false};

  port::Mutex mu;
  std::vector<binder_standin::DeathLink> links GUARDED_BY(mu);
  binder_status_t linkStatus GUARDED_BY(mu) = STATUS_OK;

  AIBinder(std::shared_ptr<ndk::ICInterface> object, const char* name)
      : local(std::move(object)),
        descriptor(name),
        weak(std::make_shared<binder_standin::WeakControl>()) {}
};

struct AIBinder_Weak {
  std::shared_ptr<binder_standin::WeakControl> control;
};

struct AIBinder_DeathRecipient {
  std::shared_ptr<binder_standin::RecipientState> state;
};
