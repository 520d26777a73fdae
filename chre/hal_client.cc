#include "chre/hal_client.h"

#include <android-base/threads.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/log.h>
#include <pthread.h>

#include <utility>

#include "chre/hal_client_callback.h"
#include "chre/hal_client_lifeline.h"
#include "chre/host_log.h"
#include "common/thread.h"

namespace android {
namespace chre {

using aidl::android::hardware::contexthub::IContextHub;

namespace {

// The hub ID with which the callback is registered.
constexpr int32_t kCallbackHubId = 0;
constexpr char kWatchdogLogTag[] = "CHRE.HAL.CLIENT";
constexpr char kWatchdogThreadName[] = "chre_watchdog";
// Thread names hold at most 15 characters: "chre_hal_connect" cut as the
// kernel cuts it (a longer name is refused and the thread keeps its creator's).
constexpr char kBackgroundConnectionThreadName[] = "chre_hal_connec";
// sizeof counts the terminating null, so 16 bytes are 15 visible characters; "chre_hal_connec"
// fills them exactly.
static_assert(sizeof(kWatchdogThreadName) <= 16 && sizeof(kBackgroundConnectionThreadName) <= 16,
              "thread names hold at most 15 characters");

// The length of each of the destructor's kDestructionWaitPeriods waits.
constexpr std::chrono::seconds kDestructionWaitPeriod{1};

unsigned endpointNumber(char16_t hostEndpointId) { return static_cast<unsigned>(hostEndpointId); }

}  // namespace

// Shared by the client and its background connection's thread, which may
// outlive it: the thread finishes it once it has answered its callbacks.
class HalClient::Completion {
 public:
  void finish() EXCLUDES(mu) {
    port::MutexLock lock(&mu);
    done = true;
    finished.SignalAll();
  }
  // Waits at most `period` on `clock`; whether it has finished.
  bool waitFor(kova::Clock* clock, std::chrono::nanoseconds period) EXCLUDES(mu) {
    port::MutexLock lock(&mu);
    return clock->WaitFor(&finished, &mu, period, [&]() REQUIRES(mu) { return done; });
  }

 private:
  port::Mutex mu;
  port::CondVar finished;
  bool done GUARDED_BY(mu) = false;
};

std::unique_ptr<HalClient> HalClient::create(const std::shared_ptr<IContextHubCallback>& callback,
                                             int32_t contextHubId) {
  if (callback == nullptr) {
    LOGE("Callback function must not be null");
    return nullptr;
  }
  return createWithClock(callback, contextHubId, kova::Clock::Real());
}

std::unique_ptr<HalClient> HalClient::createWithClock(
    const std::shared_ptr<IContextHubCallback>& callback, int32_t contextHubId,
    kova::Clock* clock) {
  if (callback == nullptr) {
    LOGE("Callback function must not be null");
    return nullptr;
  }
  return std::unique_ptr<HalClient>(new HalClient(callback, contextHubId, clock));
}

HalClient::HalClient(const std::shared_ptr<IContextHubCallback>& callback, int32_t contextHubId,
                     kova::Clock* clock)
    : serviceInstanceName(std::string(IContextHub::descriptor) + "/default"),
      contextHubId(contextHubId),
      clock(clock),
      lifeline(std::make_shared<Lifeline>(this)) {
  halCallback = ndk::SharedRefBase::make<HalClientCallback>(callback, this);
  ABinderProcess_startThreadPool();
  deathRecipient.set(AIBinder_DeathRecipient_new(onHalDisconnected));
  AIBinder_DeathRecipient_setOnUnlinked(deathRecipient.get(), onHalUnlinked);
  halCallback->getName(&clientName);
}

HalClient::~HalClient() {
  // The waits below share kDestructionWaitPeriods periods; their lines name
  // this operation.
  int periodsLeft = kDestructionWaitPeriods;
  const std::shared_ptr<Completion> connection = backgroundTask();
  while (connection != nullptr && periodsLeft > 0 &&
         !connection->waitFor(clock, kDestructionWaitPeriod)) {
    if (--periodsLeft > 0) {
      LOGE(
          "Failed to finish a background connection in time when HalClient is being destructed. "
          "Waiting...");
    }
  }
  while (periodsLeft > 0 && !lifeline->waitUntilIdle(clock, kDestructionWaitPeriod)) {
    if (--periodsLeft > 0) {
      LOGE(
          "Failed to finish a HAL reconnection in time when HalClient is being destructed. "
          "Waiting...");
    }
  }

  // From here on, late threads stop at their next step.
  const Lifeline::Closing closing = lifeline->close();
  const int givenUp = closing.waiting + closing.stopped;
  const size_t unanswered = pendingCallbackCount();
  if (givenUp > 0 || unanswered > 0) {
    LOGE(
        "Failed to finish %d HAL connection attempts in time when HalClient is being destructed. "
        "Abandoning them and %zu pending callbacks",
        givenUp, unanswered);
  }
  releaseMembers();
}

void HalClient::releaseMembers() {
  // Does not wait for a notification in flight: it finds the client closed
  // and touches nothing of it; its cookie keeps the Lifeline.
  deathRecipient.set(nullptr);
  // The HAL may hold halCallback beyond this client's life.
  halCallback->detachFromClient();
  stopWatchdogThread();
  port::WriterLock lock(&hubLock);
  contextHub.reset();
}

void HalClient::stopWatchdogThread() {
  port::MutexLock lock(&watchdogStartLock);
  if (!watchdogThread.joinable()) return;
  {
    port::MutexLock watchdogGuard(&watchdogLock);
    stopWatchdog = true;
  }
  watchdogWakeup.SignalAll();
  watchdogThread.Join();
}

bool HalClient::connect() {
  // A failure touches nothing of this client after initConnection returns:
  // the client may be gone when an abandoned wait for the service ends.
  if (initConnection() != HalErrorCode::Success) {
    return false;
  }
  // Also reached when the client was already connected, so another connect() retries a watchdog
  // that failed to start earlier.
  startWatchdog();
  return true;
}

void HalClient::startWatchdog() {
  port::MutexLock lock(&watchdogStartLock);
  if (watchdogThread.joinable()) return;
  const int error = watchdogThread.Start(kWatchdogThreadName, [this] {
    watchdogTask(std::chrono::milliseconds(kWatchdogTimeoutMs),
                 [this](const char* functionName, uint64_t threadId) {
                   logFatalClientCallbackTimeout(functionName, threadId);
                 });
  });
  if (error != 0) {
    // The connection goes on unwatched; the next connection tries again.
    LOG_ERROR("Couldn't start watchdog thread", error);
  }
}

HalErrorCode HalClient::initConnection() {
  if (isConnected()) {
    LOGW("%s is already connected to CHRE HAL", clientName.c_str());
    return HalErrorCode::Success;
  }
  // An undeclared HAL may never come: waiting for it would hold up every
  // client's fall-back to the socket for good.
  if (!AServiceManager_isDeclared(serviceInstanceName.c_str())) {
    return HalErrorCode::ServiceUnavailable;
  }
  // Waits without hubLock, so that HAL operations meanwhile fail at once
  // (NotConnected) instead of waiting for the service. Owns the reference
  // from the service manager until return. Null also when the client went
  // while this waited: then touch nothing of it.
  const ndk::SpAIBinder binder(lifeline->waitForService(serviceInstanceName));
  if (binder.get() == nullptr) {
    return HalErrorCode::ServiceUnavailable;
  }
  port::WriterLock lock(&hubLock);
  if (contextHub != nullptr) {
    // Another connection got there first.
    LOGW("%s is already connected to CHRE HAL", clientName.c_str());
    return HalErrorCode::Success;
  }
  return connectLocked(binder);
}

bool HalClient::isConnected() {
  port::ReaderLock lock(&hubLock);
  return contextHub != nullptr;
}

HalErrorCode HalClient::connectLocked(const ndk::SpAIBinder& binder) {
  // One cookie per link: it keeps the Lifeline until the link has ended.
  auto* cookie = new std::shared_ptr<Lifeline>(lifeline);
  if (AIBinder_linkToDeath(binder.get(), deathRecipient.get(), cookie) != STATUS_OK) {
    delete cookie;
    LOGE("Failed to link the binder death recipient");
    return HalErrorCode::DeathLinkFailed;
  }
  contextHub = IContextHub::fromBinder(binder);
  if (contextHub == nullptr) {
    LOGE("Got null context hub from the binder connection");
    return HalErrorCode::NullContextHub;
  }

  // A failed query leaves 0, which is refused below.
  int32_t version = 0;
  (void)contextHub->getInterfaceVersion(&version);
  if (version < kMinHalInterfaceVersion) {
    LOGE("CHRE multiclient HAL interface version is %i. It must be >= %i",
         static_cast<int>(version), static_cast<int>(kMinHalInterfaceVersion));
    contextHub.reset();
    return HalErrorCode::VersionTooOld;
  }

  const ndk::ScopedAStatus status = contextHub->registerCallback(kCallbackHubId, halCallback);
  if (status.isOk()) {
    halConnected = true;
    LOGI("%s is successfully (re)connected to CHRE HAL", clientName.c_str());
    return HalErrorCode::Success;
  }
  LOGE("Unable to register callback: %s", status.getDescription().c_str());
  contextHub.reset();
  return HalErrorCode::CallbackRegistrationFailed;
}

void HalClient::onHalUnlinked(void* cookie) {
  delete static_cast<std::shared_ptr<Lifeline>*>(cookie);
}

void HalClient::onHalDisconnected(void* cookie) {
  // The cookie lives until onHalUnlinked, which comes after this returns.
  const Lifeline::LateWork work(*static_cast<std::shared_ptr<Lifeline>*>(cookie));
  HalClient* const client = work.client();
  if (client == nullptr) return;  // being destroyed: no reconnection
  const int64_t startTimeMs = client->elapsedRealtimeMs();
  {
    port::WriterLock lock(&client->hubLock);
    client->contextHub.reset();
    client->halConnected = false;
  }
  LOGW("%s is disconnected from CHRE HAL. Reconnecting...", client->clientName.c_str());

  const HalErrorCode result = client->initConnection();
  if (work.clientGone()) return;  // the client may be freed by now
  const auto durationMs =
      static_cast<unsigned long long>(client->elapsedRealtimeMs() - startTimeMs);
  if (result != HalErrorCode::Success) {
    LOGE("Failed to fully reconnect to CHRE HAL after %llums, HalErrorCode: %i", durationMs,
         static_cast<int>(result));
    return;
  }
  client->startWatchdog();
  tryReconnectEndpoints(client);
  LOGI("%s is reconnected to CHRE HAL after %llums", client->clientName.c_str(), durationMs);
}

int64_t HalClient::elapsedRealtimeMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock->BootNow().time_since_epoch())
      .count();
}

void HalClient::recordCallbackStart(const char* functionName) {
  const int64_t nowMs = elapsedRealtimeMs();
  bool wakeWatchdog;
  {
    port::MutexLock lock(&watchdogLock);
    callbackStartTimeMs = nowMs;
    callbackName = functionName;
    callbackThreadId = android::base::GetThreadId();
    wakeWatchdog = watchdogAwaitingCallback;
  }
  // A watchdog between two polls sees this callback at its next poll; waking
  // it would only send it back to sleep, once for every callback.
  if (wakeWatchdog) watchdogWakeup.SignalAll();
}

void HalClient::recordCallbackEnd() {
  port::MutexLock lock(&watchdogLock);
  callbackStartTimeMs = 0;
  callbackName = nullptr;
  callbackThreadId = 0;
}

void HalClient::watchdogTask(std::chrono::milliseconds timeout,
                             const std::function<void(const char*, uint64_t)>& onTimeout) {
  int64_t lastSeenStartTimeMs = 0;
  for (;;) {
    int64_t startTimeMs = 0;
    {
      port::MutexLock lock(&watchdogLock);
      watchdogAwaitingCallback = true;
      watchdogWakeup.Wait(&watchdogLock, [&]() REQUIRES(watchdogLock) {
        return stopWatchdog || callbackStartTimeMs != 0;
      });
      watchdogAwaitingCallback = false;
      if (stopWatchdog) {
        return;
      }
      startTimeMs = callbackStartTimeMs;
      // Read at every poll, also the first one of a callback.
      const int64_t nowMs = elapsedRealtimeMs();
      if (startTimeMs == lastSeenStartTimeMs && nowMs - startTimeMs >= timeout.count()) {
        onTimeout(callbackName, callbackThreadId);
      }
      // Sleeps until the next poll (the wait releases the lock); only a stop
      // request ends the sleep early.
      (void)clock->WaitFor(&watchdogWakeup, &watchdogLock,
                           std::chrono::milliseconds(kWatchdogPollIntervalMs),
                           [&]() REQUIRES(watchdogLock) { return stopWatchdog; });
    }
    lastSeenStartTimeMs = startTimeMs;
  }
}

void HalClient::logFatalClientCallbackTimeout(const char* functionName, uint64_t threadId) {
  __android_log_assert(nullptr, kWatchdogLogTag,
                       "%s's callback %s() has been running for over %llims and triggered "
                       "watchdog. See backtrace of tid %llu for the root cause",
                       clientName.c_str(), functionName, static_cast<long long>(kWatchdogTimeoutMs),
                       static_cast<unsigned long long>(threadId));
}

bool HalClient::connectInBackground(BackgroundConnectionCallback& callback) {
  std::vector<BackgroundConnectionCallback*> refused;
  size_t pending = 0;
  {
    port::MutexLock lock(&backgroundLock);
    if (backgroundConnection == nullptr) {
      pendingCallbacks.push_back(&callback);
      if (startBackgroundConnection()) return true;
      // No task will answer them: their owners take the socket path.
      refused.swap(pendingCallbacks);
    } else {
      pending = pendingCallbacks.size();
      if (pending > 0 && pending < kMaxPendingCallbacks) {
        LOGD(
            "A background HalClient connection is already in progress for %s. Queuing callback "
            "#%zu",
            clientName.c_str(), pending + 1);
        pendingCallbacks.push_back(&callback);
        return true;
      }
    }
  }
  if (!refused.empty()) {
    for (BackgroundConnectionCallback* waiting : refused) waiting->onInitialization(false);
    return false;
  }
  if (pending == 0) {
    const bool connected = halConnected.load();
    LOGD("Hal is already %s. Invoking the callback directly",
         connected ? "connected" : "disconnected");
    callback.onInitialization(connected);
    return true;
  }
  LOGE("Too many pending bg connecting requests from %s. Dropped", clientName.c_str());
  callback.onInitialization(false);
  return false;
}

bool HalClient::startBackgroundConnection() {
  auto done = std::make_shared<Completion>();
  // Counted from here; released with the thread's body (or at once when the
  // thread cannot start).
  auto work = std::make_shared<Lifeline::LateWork>(lifeline);
  // The one background connection of this client's life.
  const int error =
      kova::Thread::StartDetached(kBackgroundConnectionThreadName, [this, work, done] {
        connect();
        if (!work->clientGone()) {
          const std::vector<BackgroundConnectionCallback*> callbacks = takePendingCallbacks();
          const size_t count = callbacks.size();
          for (size_t i = 0; i < count; ++i) {
            LOGD("Invoking %d/%zu onInitialization callbacks for %s", static_cast<int>(i + 1),
                 count, clientName.c_str());
            callbacks[i]->onInitialization(halConnected.load());
          }
        }
        done->finish();
      });
  work.reset();
  if (error != 0) {
    LOG_ERROR("Couldn't start background connection thread", error);
    return false;
  }
  backgroundConnection = std::move(done);
  return true;
}

std::vector<HalClient::BackgroundConnectionCallback*> HalClient::takePendingCallbacks() {
  port::MutexLock lock(&backgroundLock);
  return std::exchange(pendingCallbacks, {});
}

std::shared_ptr<HalClient::Completion> HalClient::backgroundTask() {
  port::MutexLock lock(&backgroundLock);
  return backgroundConnection;
}

size_t HalClient::pendingCallbackCount() {
  port::MutexLock lock(&backgroundLock);
  return pendingCallbacks.size();
}

ndk::ScopedAStatus HalClient::callIfConnected(const HalCall& call) {
  std::shared_ptr<IContextHub> hub;
  {
    port::ReaderLock lock(&hubLock);
    // The copy keeps the HAL proxy alive during the call even if a death clears contextHub
    // meanwhile. Taking the lock can block: while initConnection() holds it, callers wait for the
    // outcome instead of getting NotConnected.
    hub = contextHub;
  }
  if (hub == nullptr) {
    return ndk::ScopedAStatus::fromServiceSpecificError(
        static_cast<int32_t>(HalErrorCode::NotConnected));
  }
  return call(hub);
}

ndk::ScopedAStatus HalClient::queryNanoapps() {
  return callIfConnected(
      [this](const std::shared_ptr<IContextHub>& hub) { return hub->queryNanoapps(contextHubId); });
}

ndk::ScopedAStatus HalClient::connectEndpoint(const HostEndpointInfo& info) {
  const char16_t id = info.hostEndpointId;
  if (isEndpointConnected(id)) {
    // Only a warning: the request still goes to the HAL, and on success the new info replaces the
    // remembered copy.
    LOGW("Endpoint id %u of %s is already connected", endpointNumber(id), clientName.c_str());
  }
  ndk::ScopedAStatus status = callIfConnected([&info](const std::shared_ptr<IContextHub>& hub) {
    return hub->onHostEndpointConnected(info);
  });
  if (status.isOk()) {
    port::WriterLock lock(&endpointsLock);
    connectedEndpoints.insert_or_assign(id, info);
  } else {
    LOGE("Failed to connect endpoint id %u of %s", endpointNumber(id), clientName.c_str());
  }
  return status;
}

bool HalClient::isEndpointConnected(char16_t hostEndpointId) {
  port::ReaderLock lock(&endpointsLock);
  return connectedEndpoints.count(hostEndpointId) != 0;
}

ndk::ScopedAStatus HalClient::disconnectEndpoint(char16_t hostEndpointId) {
  if (!isEndpointConnected(hostEndpointId)) {
    LOGW("Endpoint id %u of %s is already disconnected", endpointNumber(hostEndpointId),
         clientName.c_str());
  }
  ndk::ScopedAStatus status =
      callIfConnected([hostEndpointId](const std::shared_ptr<IContextHub>& hub) {
        return hub->onHostEndpointDisconnected(hostEndpointId);
      });
  // When the HAL refuses or there is no connection, the endpoint stays in the table, so the next
  // replay registers it again.
  if (status.isOk()) {
    removeConnectedEndpoint(hostEndpointId);
  } else {
    LOGE("Failed to disconnect the endpoint id %u of %s", endpointNumber(hostEndpointId),
         clientName.c_str());
  }
  return status;
}

void HalClient::removeConnectedEndpoint(char16_t hostEndpointId) {
  port::WriterLock lock(&endpointsLock);
  // Erasing an ID that is not in the table does nothing.
  connectedEndpoints.erase(hostEndpointId);
}

void HalClient::tryReconnectEndpoints(HalClient* client) {
  LOGW("CHRE has restarted. Reconnecting endpoints of %s", client->clientName.c_str());
  // Held exclusively for the whole replay, so connectEndpoint() and disconnectEndpoint() cannot
  // change the table under the iterator. The HAL calls inside take hubLock second, which keeps the
  // lock order.
  port::WriterLock lock(&client->endpointsLock);
  auto& endpoints = client->connectedEndpoints;
  for (auto it = endpoints.begin(); it != endpoints.end();) {
    const HostEndpointInfo& info = it->second;
    const ndk::ScopedAStatus status =
        client->callIfConnected([&info](const std::shared_ptr<IContextHub>& hub) {
          return hub->onHostEndpointConnected(info);
        });
    // With endpoints 1, 2 and 3 and a refusal of 2, the table ends with 1 and 3. A lost connection
    // counts as a refusal too: callIfConnected() then fails for each remaining endpoint and they
    // are all forgotten.
    if (status.isOk()) {
      LOGI("Reconnected endpoint %u of %s to CHRE HAL", endpointNumber(it->first),
           client->clientName.c_str());
      ++it;
    } else {
      LOGE("Failed to set up the connected state for endpoint %u of %s after HAL restarts.",
           endpointNumber(it->first), client->clientName.c_str());
      // erase() returns the next element, so the loop does not advance again; the log line comes
      // first because the entry is gone afterwards.
      it = endpoints.erase(it);
    }
  }
}

ndk::ScopedAStatus HalClient::sendMessage(const ContextHubMessage& message) {
  // The check only decides whether to warn; the message is handed to the HAL either way, and its
  // status goes back to the caller.
  if (!isEndpointConnected(message.hostEndPoint)) {
    LOGW(
        "Endpoint id %u of %s is unknown or disconnected. Message sending will be skipped in the "
        "future",
        endpointNumber(message.hostEndPoint), clientName.c_str());
  }
  return callIfConnected([this, &message](const std::shared_ptr<IContextHub>& hub) {
    return hub->sendMessageToHub(contextHubId, message);
  });
}

}  // namespace chre
}  // namespace android
