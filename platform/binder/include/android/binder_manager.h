// The service manager: the platform NDK subset this project uses.
//
// A service instance name is either declared (the device promises that the
// service exists; on a phone this is the VINTF manifest) or not, and either
// added (running) or not. The provider side lives in
// binder_standin/service_control.h. The rule it models: a look-up that waits
// (AServiceManager_waitForService) waits without limit for the instance to be
// added, declared or not. Deliberately simpler: one process holds the
// registry, and nothing checks who may add or find a service. All functions
// are safe to call from any thread.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers `binder` under `instance`, replacing an earlier registration.
// Returns EX_NONE, or EX_ILLEGAL_ARGUMENT for a null argument.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);

// The running service, or null. Never waits. The caller owns the reference.
AIBinder* AServiceManager_checkService(const char* instance);

// Returns the running service at once; otherwise waits, without limit, until
// a service is added under `instance`, whether or not the instance is
// declared (ask AServiceManager_isDeclared first: an undeclared one may never
// come). The caller owns the returned reference.
AIBinder* AServiceManager_waitForService(const char* instance);

// Whether the instance is declared.
bool AServiceManager_isDeclared(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
