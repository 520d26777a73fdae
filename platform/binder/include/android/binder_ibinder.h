// Binder objects and death notification: the platform NDK subset this project
// uses.
//
// An AIBinder is a reference-counted handle to a service object. A binder
// whose service was killed is dead: calls through it fail with
// STATUS_DEAD_OBJECT and every death recipient linked to it is notified once,
// on a thread of the process's binder thread pool (binder_process.h), never
// on the thread that killed the service; notifications of several links may
// run at once.
//
// A link (AIBinder_linkToDeath) ends once: after its death notification has
// returned, at AIBinder_unlinkToDeath, at AIBinder_DeathRecipient_delete, or
// when the binder itself goes. The recipient's onUnlinked callback, if set,
// is then called with the link's cookie (on the pool thread after a
// notification, otherwise on the thread that ended the link): from then on
// the cookie is no longer used and may be freed, and not before.
// AIBinder_DeathRecipient_delete does not wait for a notification that is
// already in flight: it may still run after delete has returned.
// Deliberately simpler: a binder dies only when its service is killed
// (binder_standin::KillService), and every service lives in this process.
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
// Called once for each link as it ends (see above); `cookie` may be freed.
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);

void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
bool AIBinder_isAlive(const AIBinder* binder);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A new strong reference, or null when the binder is gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Sets the callback told of each link's end; set it before linking.
void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
// Unlinks the recipient everywhere (onUnlinked for each link that had not
// ended) and frees it. Does not wait: a notification in flight may still run
// afterwards, and its link ends (onUnlinked) after it.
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
