// The provider side of the binder stand-in, for the simulated device and the
// tests: it plays the parts of the device manifest (declaring instances) and
// of the kernel (killing a service process). Nothing in the library uses it.
//
// All functions are safe to call from any thread.
#pragma once

#include <android/binder_ibinder.h>

#include <chrono>
#include <string>

namespace binder_standin {

// Declares an instance (AServiceManager_isDeclared then says true and
// AServiceManager_waitForService waits for it).
void DeclareService(const std::string& instance);
// Undeclares an instance; waiters that are not served are woken with null.
void UndeclareService(const std::string& instance);

// Kills the running service under `instance`: its binder becomes dead, the
// registration is removed, and every recipient linked to it is notified on a
// new binder thread. Returns false when no service was running there.
bool KillService(const std::string& instance);

// Makes the next AIBinder_linkToDeath calls on `binder` return `status`
// (STATUS_OK restores normal behaviour).
void SetLinkToDeathStatus(AIBinder* binder, binder_status_t status);

// Forgets every declaration and registration (without death notifications).
// For test set-up between cases.
void ResetServiceManager();

// Death notification threads that have not finished yet.
int PendingDeathNotifications();
// Waits until no death notification thread runs; false on time-out.
bool WaitForDeathNotifications(std::chrono::milliseconds timeout);

// How often ABinderProcess_startThreadPool has been called.
int ThreadPoolStartCount();

}  // namespace binder_standin
