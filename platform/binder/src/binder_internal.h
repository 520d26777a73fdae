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

// The state of one death recipient, shared by its links so that a recipient
// deleted while a notification is pending is skipped.
struct RecipientState {
  explicit RecipientState(AIBinder_DeathRecipient_onBinderDied fn) : on_died(fn) {}
  const AIBinder_DeathRecipient_onBinderDied on_died;
  port::Mutex mu;
  port::CondVar idle;
  bool deleted GUARDED_BY(mu) = false;
  int in_flight GUARDED_BY(mu) = 0;
};

struct DeathLink {
  std::weak_ptr<RecipientState> recipient;
  void* cookie;
};

// Marks `binder` dead and notifies its linked recipients on a new thread.
void KillBinder(AIBinder* binder);

}  // namespace binder_standin

// Lets weak references find out, under `mu`, whether the binder still exists.
struct WeakControl {
  port::Mutex mu;
  AIBinder* binder GUARDED_BY(mu) = nullptr;
};

struct AIBinder {
  std::atomic<int> strong{1};
  const std::shared_ptr<ndk::ICInterface> local;
  const std::string descriptor;
  const std::shared_ptr<WeakControl> weak;
  std::atomic<bool> dead{false};

  port::Mutex mu;
  std::vector<binder_standin::DeathLink> links GUARDED_BY(mu);
  binder_status_t link_status GUARDED_BY(mu) = STATUS_OK;

  AIBinder(std::shared_ptr<ndk::ICInterface> object, const char* name)
      : local(std::move(object)), descriptor(name), weak(std::make_shared<WeakControl>()) {}
};

struct AIBinder_Weak {
  std::shared_ptr<WeakControl> control;
};

struct AIBinder_DeathRecipient {
  std::shared_ptr<binder_standin::RecipientState> state;
};
