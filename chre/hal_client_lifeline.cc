/*
 * Counts the late threads of a client, so that closing waits for those that may use it and
 * abandons those blocked on the service. A LateWork enters on construction and leaves on
 * destruction; in between, waitForService() marks its thread as waiting. The counters and the
 * closed flag change only under countLock.
 */
#include "chre/hal_client_lifeline.h"

#include <android/binder_manager.h>

#include <utility>
#include <vector>

namespace android {
namespace chre {

HalClient::Lifeline::LateWork::LateWork(std::shared_ptr<Lifeline> shared) {
  if (shared->enter()) lifeline = std::move(shared);
}

HalClient::Lifeline::LateWork::~LateWork() {
  if (lifeline != nullptr) lifeline->leave();
}

HalClient* HalClient::Lifeline::LateWork::client() const {
  return lifeline == nullptr ? nullptr : lifeline->owner;
}

bool HalClient::Lifeline::LateWork::clientGone() const {
  return lifeline == nullptr || lifeline->stopIfClosed();
}

bool HalClient::Lifeline::enter() {
  port::MutexLock lock(&countLock);
  if (closed) return false;
  ++runningCount;
  return true;
}

void HalClient::Lifeline::leave() {
  port::MutexLock lock(&countLock);
  --runningCount;
  countChanged.SignalAll();
}

bool HalClient::Lifeline::stopIfClosed() {
  port::MutexLock lock(&countLock);
  if (closed) ++stoppedCount;
  return closed;
}

AIBinder* HalClient::Lifeline::waitForService(std::string instance) {
  {
    port::MutexLock lock(&countLock);
    if (closed) return nullptr;
    ++waitingCount;
    countChanged.SignalAll();
  }
  // Called without countLock, so that close() can finish while this thread is still blocked.
  AIBinder* binder = AServiceManager_waitForService(instance.c_str());
  bool abandoned;
  {
    port::MutexLock lock(&countLock);
    --waitingCount;
    abandoned = closed;
  }
  if (abandoned && binder != nullptr) {
    // The wait returned a strong reference that the caller will not receive, so it is released
    // here.
    AIBinder_decStrong(binder);
    return nullptr;
  }
  return binder;
}

bool HalClient::Lifeline::waitUntilIdle(kova::Clock* clock, std::chrono::milliseconds period) {
  port::MutexLock lock(&countLock);
  return clock->WaitFor(&countChanged, &countLock, period,
                        [&]() REQUIRES(countLock) { return runningCount == 0; });
}

HalClient::Lifeline::Closing HalClient::Lifeline::close() {
  port::MutexLock lock(&countLock);
  closed = true;
  // With two threads running and one waiting, 2 <= 1 fails; once the other leaves, 1 <= 1 holds
  // and the waiting one is abandoned.
  countChanged.Wait(&countLock, [&]() REQUIRES(countLock) { return runningCount <= waitingCount; });
  return Closing{waitingCount, stoppedCount};
}

}  // namespace chre
}  // namespace android
