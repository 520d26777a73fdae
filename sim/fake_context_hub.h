// A context hub HAL service for tests and the simulated device.
//
// FakeContextHub implements IContextHub, records every call made to it, and
// can be told how to answer: the interface version it reports, refusals of
// registerCallback, of chosen host endpoints or of sendMessageToHub, a nanoapp
// list with which it answers queryNanoapps, and a hook run for every accepted
// message so that a simulated nanoapp can reply. It delivers callbacks to the
// registered IContextHubCallback (the proxy that registerCallback got) on
// threads of its own ("hal:deliver", the HAL process's), several at once,
// and never on the thread that called into it; the proxy hands each call to
// the client process's binder thread pool, where the client's code runs. Publish() registers it
// with the service manager under InstanceName(); Kill() makes that binder die as if the HAL process
// had crashed (the registered callback is forgotten), and Publish() again brings the service back
// under a new binder.
//
// A delivery thread is joined as soon as a later delivery finds it finished,
// so a long run keeps no threads that have ended; ForgetCalls() drops the
// record of calls (their counts stay), for long runs too.
//
// Ownership: create it with ndk::SharedRefBase::make<FakeContextHub>(). While
// published, the service manager holds a strong reference to it. The
// destructor joins the delivery threads.
//
// Threads: every member is safe to call from any thread. Hooks and callbacks
// run with no lock of the fake held.
#pragma once

#include <aidl/android/hardware/contexthub/BnContextHub.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace sim {

class FakeContextHub : public aidl::android::hardware::contexthub::BnContextHub {
 public:
  using AsyncEventType = aidl::android::hardware::contexthub::AsyncEventType;
  using ContextHubMessage = aidl::android::hardware::contexthub::ContextHubMessage;
  using HostEndpointInfo = aidl::android::hardware::contexthub::HostEndpointInfo;
  using IContextHubCallback = aidl::android::hardware::contexthub::IContextHubCallback;
  using NanoappInfo = aidl::android::hardware::contexthub::NanoappInfo;

  enum class Method {
    kGetInterfaceVersion,
    kRegisterCallback,
    kQueryNanoapps,
    kOnHostEndpointConnected,
    kOnHostEndpointDisconnected,
    kSendMessageToHub,
  };

  // One call as it arrived. Only the fields of its method are set.
  struct Call {
    Method method = Method::kGetInterfaceVersion;
    int32_t contextHubId = 0;  // registerCallback, queryNanoapps, sendMessageToHub
    std::shared_ptr<IContextHubCallback> callback;  // registerCallback
    HostEndpointInfo endpointInfo;                  // onHostEndpointConnected
    char16_t hostEndpointId = 0;                    // onHostEndpointDisconnected
    ContextHubMessage message;                      // sendMessageToHub
    bool accepted = true;                           // whether the call returned OK
  };

  // Called for each accepted sendMessageToHub, on the caller's thread.
  using MessageHook = std::function<void(const ContextHubMessage&)>;

  // IContextHub::descriptor + "/default".
  static std::string InstanceName();
  // The status returned by every refused call.
  static ndk::ScopedAStatus RefusalStatus();
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  FakeContextHub();
  ~FakeContextHub() override;
  FakeContextHub(const FakeContextHub&) = delete;
  FakeContextHub& operator=(const FakeContextHub&) = delete;

  // IContextHub.
  ndk::ScopedAStatus registerCallback(
      int32_t contextHubId, const std::shared_ptr<IContextHubCallback>& callback) override;
  ndk::ScopedAStatus queryNanoapps(int32_t contextHubId) override;
  ndk::ScopedAStatus onHostEndpointConnected(const HostEndpointInfo& info) override;
  ndk::ScopedAStatus onHostEndpointDisconnected(char16_t hostEndpointId) override;
  ndk::ScopedAStatus sendMessageToHub(int32_t contextHubId,
                                      const ContextHubMessage& message) override;
  ndk::ScopedAStatus getInterfaceVersion(int32_t* version) override;

  // Behaviour. Each takes effect for the calls that follow.
  void SetInterfaceVersion(int32_t version) EXCLUDES(mu_);
  void SetRefuseRegisterCallback(bool refuse) EXCLUDES(mu_);
  // Refuses onHostEndpointConnected for this endpoint ID.
  void SetRefuseEndpoint(char16_t hostEndpointId, bool refuse) EXCLUDES(mu_);
  void SetRefuseSendMessage(bool refuse) EXCLUDES(mu_);
  // From now on each queryNanoapps is answered with handleNanoappInfo(list),
  // delivered on a thread of its own (before this, queries are only recorded).
  void SetNanoapps(std::vector<NanoappInfo> nanoapps) EXCLUDES(mu_);
  void SetMessageHook(MessageHook hook) EXCLUDES(mu_);

  // Records. Calls() and CallsOf() hold the calls since the last
  // ForgetCalls(); the counts hold every call.
  std::vector<Call> Calls() const EXCLUDES(mu_);
  std::vector<Call> CallsOf(Method method) const EXCLUDES(mu_);
  size_t Count(Method method) const EXCLUDES(mu_);
  // Calls of `method` that returned OK.
  size_t AcceptedCount(Method method) const EXCLUDES(mu_);
  void ForgetCalls() EXCLUDES(mu_);
  // Waits until `count` calls of `method` have arrived; false on time-out.
  bool WaitForCount(Method method, size_t count,
                    std::chrono::milliseconds timeout = kDefaultWait) const EXCLUDES(mu_);
  // The callback of the last accepted registerCallback since the last Kill().
  std::shared_ptr<IContextHubCallback> RegisteredCallback() const EXCLUDES(mu_);

  // Callback delivery, each on a new thread. The future becomes ready with
  // whether the callback returned OK; it is false at once when no callback is
  // registered.
  std::shared_future<bool> DeliverNanoappInfo(std::vector<NanoappInfo> nanoapps);
  std::shared_future<bool> DeliverMessage(ContextHubMessage message,
                                          std::vector<std::string> permissions = {});
  std::shared_future<bool> DeliverAsyncEvent(AsyncEventType event);
  // Joins every delivery thread started so far (waits for their callbacks).
  void JoinDeliveries() EXCLUDES(threads_mu_);
  // Waits at most `timeout` until every delivery started so far has
  // finished, then joins them; false (nothing joined) on time-out.
  bool WaitForDeliveries(std::chrono::milliseconds timeout) EXCLUDES(threads_mu_);

  // Declares InstanceName() and adds a new binder of this service under it.
  void Publish();
  // Kills the published binder: proxies fail, linked death recipients are
  // notified, and the registered callback is forgotten. False when it was not
  // published.
  bool Kill() EXCLUDES(mu_);

 private:
  using Delivery = std::function<ndk::ScopedAStatus(IContextHubCallback&)>;
  std::shared_future<bool> Deliver(Delivery delivery) EXCLUDES(threads_mu_);
  void Record(Call call) EXCLUDES(mu_);
  void RecordLocked(Call call) REQUIRES(mu_);
  size_t CountLocked(Method method) const REQUIRES(mu_);
  // Joins the delivery threads that have finished.
  void ReapDeliveries() REQUIRES(threads_mu_);

  struct DeliveryThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as it ends
  };
  // Counts the delivery threads that still run. Shared with them: the last
  // reference to the hub may go on one of them, before it has ended.
  class DeliveryTracker;

  mutable port::Mutex mu_;
  mutable port::CondVar changed_;
  std::vector<Call> calls_ GUARDED_BY(mu_);
  std::map<Method, size_t> counts_ GUARDED_BY(mu_);
  std::map<Method, size_t> accepted_ GUARDED_BY(mu_);
  std::shared_ptr<IContextHubCallback> callback_ GUARDED_BY(mu_);
  int32_t version_ GUARDED_BY(mu_) = 5;
  bool refuse_register_ GUARDED_BY(mu_) = false;
  bool refuse_send_ GUARDED_BY(mu_) = false;
  std::set<char16_t> refused_endpoints_ GUARDED_BY(mu_);
  std::optional<std::vector<NanoappInfo>> nanoapps_ GUARDED_BY(mu_);
  MessageHook message_hook_ GUARDED_BY(mu_);

  const std::shared_ptr<DeliveryTracker> tracker_;
  port::Mutex threads_mu_;
  std::vector<DeliveryThread> deliveries_ GUARDED_BY(threads_mu_);
};

}  // namespace sim
}  // namespace kova
