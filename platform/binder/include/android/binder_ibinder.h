// Binder objects and death notification: the platform NDK subset this project
// uses.
//
// An AIBinder is a reference-counted handle to a service object. A binder
// whose service was killed is dead: calls through it fail with
// STATUS_DEAD_OBJECT and every death recipient linked to it is notified once,
// on a binder thread (never on the thread that killed the service).
// All functions are safe to call from any thread.
#pragma once

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AIBinder AIBinder;
typedef struct AIBinder_Weak AIBinder_Weak;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

// Called on a binder thread when a linked binder dies. `cookie` is the value
// given to AIBinder_linkToDeath.
typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);

void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
bool AIBinder_isAlive(const AIBinder* binder);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A new strong reference, or null when the binder is gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Unlinks the recipient everywhere. When it returns, no notification of this
// recipient is running or will start, except one running on the calling
// thread itself.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

// STATUS_OK, STATUS_DEAD_OBJECT when the binder is already dead, or a status
// injected for tests (binder_standin/service_control.h).
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);

#ifdef __cplusplus
}  // extern "C"
#endif
