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

// Declares an instance (AServiceManager_isDeclared then says true).
void DeclareService(const std::string& instance);
// Undeclares an instance; waiters go on waiting for it to be added.
void UndeclareService(const std::string& instance);
// Ends every AServiceManager_waitForService now waiting: each returns null.
// The real call has no such way out; tests and the simulated device use it
// to stop a thread that waits for a service that will not come.
void CancelServiceWaits();
// How many AServiceManager_waitForService calls wait now.
int ServiceWaiterCount();

// Kills the running service under `instance`: its binder becomes dead, the
// registration is removed, and every recipient linked to it is notified on
// the binder thread pool. Returns false when no service was running there.
bool KillService(const std::string& instance);

// While held, death notifications are kept from the thread pool; releasing
// posts the kept ones. For tests that need a notification in flight.
void HoldDeathNotifications(bool hold);

// Makes the next AIBinder_linkToDeath calls on `binder` return `status`
// (STATUS_OK restores normal behaviour).
void SetLinkToDeathStatus(AIBinder* binder, binder_status_t status);

// Forgets every declaration and registration (without death notifications).
// For test set-up between cases.
void ResetServiceManager();

// Death notifications posted (or held) that have not finished yet.
int PendingDeathNotifications();
// Waits until no death notification is pending; false on time-out.
bool WaitForDeathNotifications(std::chrono::milliseconds timeout);

// How often ABinderProcess_startThreadPool has been called.
int ThreadPoolStartCount();

}  // namespace binder_standin
