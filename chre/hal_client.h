// The process's client of the context hub HAL.
//
// HalClient connects to the HAL service IContextHub::descriptor + "/default",
// registers a callback wrapper (HalClientCallback) that forwards every HAL
// callback to the user's IContextHubCallback, reconnects on a binder thread
// when the HAL process dies, keeps the table of host endpoints so that they
// can be registered again after a HAL or hub restart, and sends messages to
// nanoapps. A watchdog thread ends the process when a HAL callback runs for
// 4000 ms or more.
//
// Ownership: created by create() and uniquely owned by its user (the hub
// multiplexer). Every BackgroundConnectionCallback passed to
// connectInBackground must stay alive until it has been called or the client
// has been destroyed.
//
// Threads: all public operations are safe to call from any thread, including
// binder threads inside HAL callbacks. The client's own threads: the
// background connection (chre_hal_connec, detached), the watchdog
// (chre_watchdog, joined by the destructor) and the binder threads that
// report the HAL's death. A thread that cannot be started is reported with an
// error line and nothing throws: a background connection that cannot start
// answers its callback false on the calling thread and is tried again by the
// next connectInBackground; a watchdog that cannot start leaves the
// connection unwatched and is tried again at the next successful connection.
//
// Time: the watchdog's record is on the boot clock of a kova::Clock (elapsed
// realtime, in milliseconds), and its polls and the destructor's periods are
// waits on that clock: the real one for create(), a test's own for
// createWithClock (which must outlive the client).
//
// Destruction: the destructor must not run on one of the client's own threads
// or callbacks, and no other thread may call the client meanwhile. It waits
// at most kDestructionWaitPeriods periods of 1 s in all: first for the
// background connection, then for reconnections after a HAL death, with an
// error line after each period in which they have not finished and one when
// it gives up. A thread that waits for the HAL service cannot be woken, so
// past that bound it is abandoned: it holds no lock of the client while it
// waits, and the little state that it uses once it wakes (the Lifeline: the
// count of late threads with the client's closing) is shared with it; it
// wakes to find the client closed and returns touching nothing else. Late
// threads that do not wait stop at their next step, and callbacks still
// queued are never called (at exit their owners may be gone already). Work
// that touches the client (a HAL call, a user callback) is waited for to its
// end. Each link of the death recipient owns a reference to the Lifeline as
// its cookie, released when the link ends (onHalUnlinked), so a death
// notification still in flight after the recipient's deletion finds it.
//
// Waiting for the service: initConnection waits for a declared HAL without
// holding any lock of the client, so that while the HAL is away every HAL
// operation fails at once (NotConnected) and nothing that a caller does
// waits for the service to come back; a HAL that is not declared is not
// waited for at all.
//
// Lock order: endpointsLock before hubLock; watchdogStartLock before
// watchdogLock; backgroundLock is never held while waiting or calling a
// callback. No HAL-client lock is held across a HAL call made through
// callIfConnected, except endpointsLock while tryReconnectEndpoints replays
// the endpoint table; initConnection holds hubLock exclusively from the
// moment the service has answered until the callback is registered. The
// Lifeline's own lock is taken last and never held while waiting for anything
// but its condition.
#pragma once

#include <aidl/android/hardware/contexthub/IContextHub.h>
#include <aidl/android/hardware/contexthub/IContextHubCallback.h>
#include <android/binder_auto_utils.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/thread.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace android {
namespace chre {

// Results of initConnection; NotConnected is also the service-specific error
// of a HAL operation attempted without a connection.
enum class HalErrorCode : int32_t {
  Success = 0,
  ServiceUnavailable = -100,
  NotConnected = -101,
  NullContextHub = -102,
  DeathLinkFailed = -103,
  CallbackRegistrationFailed = -104,
  VersionTooOld = -105,
};

class HalClient {
 public:
  using IContextHub = aidl::android::hardware::contexthub::IContextHub;
  using IContextHubCallback = aidl::android::hardware::contexthub::IContextHubCallback;
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;
  using HostEndpointInfo = aidl::android::hardware::contexthub::HostEndpointInfo;
  using HalCall = std::function<ndk::ScopedAStatus(const std::shared_ptr<IContextHub>&)>;

  // Told the result of a background connection (connectInBackground).
  class BackgroundConnectionCallback {
   public:
    // `isConnected` is true when the client is connected to the HAL.
    virtual void onInitialization(bool isConnected) = 0;
    virtual ~BackgroundConnectionCallback() = default;
  };

  // Forwards the HAL's callbacks to the user's callback under the watchdog
  // (hal_client_callback.h).
  class HalClientCallback;

  static constexpr int64_t kWatchdogTimeoutMs = 4000;
  static constexpr int64_t kWatchdogPollIntervalMs = 500;
  static constexpr int32_t kMinHalInterfaceVersion = 3;
  static constexpr size_t kMaxPendingCallbacks = 32;
  // The destructor's wait: at most this many periods of 1 s in all.
  static constexpr int kDestructionWaitPeriods = 5;

  // A client that will use hub `contextHubId`, or none (with an error line)
  // when `callback` is empty. Starts the binder thread pool; does not connect.
  static std::unique_ptr<HalClient> create(const std::shared_ptr<IContextHubCallback>& callback,
                                           int32_t contextHubId);

  // Waits (bounded, see above) for the background connection and for HAL
  // reconnections under way, deletes the death recipient, detaches the
  // callback wrapper, stops the watchdog and releases the HAL.
  virtual ~HalClient();

  HalClient(const HalClient&) = delete;
  HalClient& operator=(const HalClient&) = delete;

  // Connects to the HAL (waiting for a declared service) and starts the
  // watchdog on a success unless it runs. True when connected, also when the
  // watchdog could not start.
  bool connect() EXCLUDES(hubLock, watchdogStartLock);

  // Connects once, on a thread of its own, and tells `callback` the result:
  // queued while that connection runs (up to kMaxPendingCallbacks waiting
  // callbacks), directly with the state of the moment once it has finished.
  // False when the request was dropped or the thread could not start;
  // `callback` has then been told false on the calling thread, and in the
  // latter case the next call tries to start the connection again.
  bool connectInBackground(BackgroundConnectionCallback& callback) EXCLUDES(backgroundLock);

  // Runs `call` with the connected HAL, without holding a lock of this client;
  // the service-specific error NotConnected when there is no connection.
  ndk::ScopedAStatus callIfConnected(const HalCall& call) EXCLUDES(hubLock);

  // Asks the hub for its nanoapp list; the answer arrives as handleNanoappInfo.
  ndk::ScopedAStatus queryNanoapps() EXCLUDES(hubLock);

  // Registers a host endpoint with the HAL and, when it accepts, remembers a
  // copy of `info` (overwriting an earlier one of the same ID).
  ndk::ScopedAStatus connectEndpoint(const HostEndpointInfo& info) EXCLUDES(endpointsLock, hubLock);
  bool isEndpointConnected(char16_t hostEndpointId) EXCLUDES(endpointsLock);
  // Unregisters a host endpoint and, when the HAL accepts, forgets it.
  ndk::ScopedAStatus disconnectEndpoint(char16_t hostEndpointId) EXCLUDES(endpointsLock, hubLock);
  void removeConnectedEndpoint(char16_t hostEndpointId) EXCLUDES(endpointsLock);

  // Registers every remembered endpoint with the HAL again, forgetting those
  // that the HAL refuses. Called after a HAL reconnection and on the hub's
  // restart event.
  static void tryReconnectEndpoints(HalClient* client)
      EXCLUDES(client->endpointsLock, client->hubLock);

  // Sends a message to a nanoapp (with a warning when its host endpoint is
  // not registered). A failure is left to the caller.
  ndk::ScopedAStatus sendMessage(const ContextHubMessage& message) EXCLUDES(endpointsLock, hubLock);

  // Whether a callback registration succeeded and the HAL has not died since.
  bool isHalConnected() const { return halConnected.load(); }

  // Connects to the HAL (waiting, without a lock, for a declared service;
  // ServiceUnavailable at once for one that is not declared) and registers
  // the callback under hubLock held exclusively. connect() is this plus the
  // watchdog.
  virtual HalErrorCode initConnection() EXCLUDES(hubLock);

 protected:
  // create() on `clock` instead of the real one (an empty callback is
  // refused the same way).
  static std::unique_ptr<HalClient> createWithClock(
      const std::shared_ptr<IContextHubCallback>& callback, int32_t contextHubId,
      kova::Clock* clock);

  // A subclass that overrides initConnection must not be destroyed while a
  // background connection or a reconnection may still run: its part is gone
  // before ~HalClient waits for them, and only the base's wait for the
  // service can be abandoned.
  HalClient(const std::shared_ptr<IContextHubCallback>& callback, int32_t contextHubId,
            kova::Clock* clock);

  // Death recipient of the HAL's binder; `cookie` is the link's reference to
  // the client's Lifeline. Runs on a binder thread and reconnects once,
  // unless the client is being destroyed.
  static void onHalDisconnected(void* cookie);
  // The end of a link of the death recipient: frees its cookie.
  static void onHalUnlinked(void* cookie);

  // The watchdog thread's body: calls `onTimeout` with the callback's name and
  // thread ID when one HAL callback has been seen on two polls in a row and
  // has run for at least `timeout`.
  void watchdogTask(std::chrono::milliseconds timeout,
                    const std::function<void(const char*, uint64_t)>& onTimeout)
      EXCLUDES(watchdogLock);

  // Writes the watchdog's fatal message and aborts the process.
  [[noreturn]] void logFatalClientCallbackTimeout(const char* functionName, uint64_t threadId);

 private:
  // What the client's late threads share with it (hal_client_lifeline.h).
  class Lifeline;
  // The end of the background connection, shared with its thread.
  class Completion;

  // Elapsed realtime on the clock, in milliseconds.
  int64_t elapsedRealtimeMs() const;

  // The watchdog record, written by HalClientCallback around each callback.
  void recordCallbackStart(const char* functionName) EXCLUDES(watchdogLock);
  void recordCallbackEnd() EXCLUDES(watchdogLock);

  // Starts the watchdog unless it runs; an error line when it cannot start.
  void startWatchdog() EXCLUDES(watchdogStartLock);
  // Joins the watchdog, if it runs, after telling it to stop.
  void stopWatchdogThread() EXCLUDES(watchdogStartLock, watchdogLock);
  // Starts the background connection for the queued callbacks; false (with
  // an error line) when its thread could not start.
  bool startBackgroundConnection() REQUIRES(backgroundLock);
  std::vector<BackgroundConnectionCallback*> takePendingCallbacks() EXCLUDES(backgroundLock);
  std::shared_ptr<Completion> backgroundTask() EXCLUDES(backgroundLock);
  size_t pendingCallbackCount() EXCLUDES(backgroundLock);
  // The destructor's last steps.
  void releaseMembers() EXCLUDES(watchdogStartLock, watchdogLock, hubLock);
  // Whether contextHub is set.
  bool isConnected() EXCLUDES(hubLock);
  // initConnection's steps once the service has answered with `binder`.
  HalErrorCode connectLocked(const ndk::SpAIBinder& binder) REQUIRES(hubLock);

  // Constant after construction.
  const std::string serviceInstanceName;
  const int32_t contextHubId;
  kova::Clock* const clock;
  // Set in the constructor's body, from the user's callback; read-only
  // afterwards.
  std::string clientName;
  // Shared with the background connection and the death notifications.
  const std::shared_ptr<Lifeline> lifeline;
  // Set in the constructor's body; each of its links gets a reference to the
  // Lifeline as cookie. The destructor deletes it.
  ndk::ScopedAIBinder_DeathRecipient deathRecipient;
  // Set in the constructor's body and registered with the HAL, which may
  // hold it beyond this client's life: the destructor detaches it.
  std::shared_ptr<HalClientCallback> halCallback;

  // Written under hubLock (a connection, a HAL death); read without a lock.
  std::atomic<bool> halConnected{false};

  port::Mutex watchdogStartLock;
  kova::Thread watchdogThread GUARDED_BY(watchdogStartLock);

  port::Mutex watchdogLock ACQUIRED_AFTER(watchdogStartLock);
  port::CondVar watchdogWakeup;
  bool stopWatchdog GUARDED_BY(watchdogLock) = false;
  // The watchdog waits for a callback to start (and only then needs a
  // wake-up from recordCallbackStart; its poll sleep ends on its own).
  bool watchdogAwaitingCallback GUARDED_BY(watchdogLock) = false;
  // The HAL callback that runs now: elapsed realtime at its start, its name
  // and its thread; 0 / null / 0 when none runs.
  int64_t callbackStartTimeMs GUARDED_BY(watchdogLock) = 0;
  const char* callbackName GUARDED_BY(watchdogLock) = nullptr;
  uint64_t callbackThreadId GUARDED_BY(watchdogLock) = 0;

  port::SharedMutex endpointsLock ACQUIRED_BEFORE(hubLock);
  std::unordered_map<char16_t, HostEndpointInfo> connectedEndpoints GUARDED_BY(endpointsLock);

  port::SharedMutex hubLock;
  std::shared_ptr<IContextHub> contextHub GUARDED_BY(hubLock);

  port::Mutex backgroundLock;
  // Finished once the background task has answered its callbacks; null
  // until a task has started.
  std::shared_ptr<Completion> backgroundConnection GUARDED_BY(backgroundLock);
  std::vector<BackgroundConnectionCallback*> pendingCallbacks GUARDED_BY(backgroundLock);
};

}  // namespace chre
}  // namespace android
