/*
 * Answers context hub calls from settings a test can change, keeps a record of them, and sends
 * callbacks to the client. An incoming call fills a Call, reads any settings it depends on under
 * mu_, is recorded, and returns its status; hooks and deliveries start after that lock is
 * released. Deliver runs the registered callback on a new thread, whose progress shows in three
 * places: a future with the result, a flag for ReapDeliveries, and the tracker's count for
 * WaitForDeliveries. mu_ guards settings and records, threads_mu_ the thread list, and no method
 * takes one while holding the other.
 */
#include "sim/fake_context_hub.h"

#include <android/binder_manager.h>
#include <pthread.h>

#include <algorithm>
#include <utility>

#include "binder_standin/service_control.h"
#include "sim/faults/exemption.h"

namespace kova {
namespace sim {

using aidl::android::hardware::contexthub::IContextHub;

namespace {
// The HAL process's threads that deliver callbacks.
constexpr char kDeliveryThreadName[] = "hal:deliver";
}  // namespace

std::string FakeContextHub::InstanceName() {
  return std::string(IContextHub::descriptor) + "/default";
}

ndk::ScopedAStatus FakeContextHub::RefusalStatus() {
  return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                          "refused by the fake context hub");
}

// WaitForDeliveries needs a wait with a time limit, which std::thread::join does not offer, so
// running deliveries are counted here. The class has its own lock, so a thread can report its end
// without the hub's locks.
class FakeContextHub::DeliveryTracker {
 public:
  void Started() EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    ++running_;
  }
  void Finished() EXCLUDES(mu_) {
    port::MutexLock lock(&mu_);
    --running_;
    idle_.SignalAll();
  }
  bool WaitIdle(std::chrono::milliseconds timeout) EXCLUDES(mu_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    port::MutexLock lock(&mu_);
    return idle_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return running_ == 0; });
  }

 private:
  port::Mutex mu_;
  port::CondVar idle_;
  size_t running_ GUARDED_BY(mu_) = 0;
};

FakeContextHub::FakeContextHub() : tracker_(std::make_shared<DeliveryTracker>()) {}

FakeContextHub::~FakeContextHub() {
  // The last reference may go on a delivery thread (a callback that called
  // back into a proxy); that thread cannot join itself.
  std::vector<DeliveryThread> threads;
  {
    port::MutexLock lock(&threads_mu_);
    threads.swap(deliveries_);
  }
  for (DeliveryThread& delivery : threads) {
    if (delivery.thread.get_id() == std::this_thread::get_id()) {
      // The detached thread outlives the hub, so its body uses only what it captured: the promise,
      // the flag and the tracker are held by shared_ptr, not reached through the hub.
      delivery.thread.detach();
    } else {
      delivery.thread.join();
    }
  }
}

void FakeContextHub::Record(Call call) {
  port::MutexLock lock(&mu_);
  RecordLocked(std::move(call));
}

void FakeContextHub::RecordLocked(Call call) {
  // The counts are updated first, because the move below gives the call away.
  ++counts_[call.method];
  if (call.accepted) ++accepted_[call.method];
  calls_.push_back(std::move(call));
  changed_.SignalAll();
}

ndk::ScopedAStatus FakeContextHub::registerCallback(
    int32_t contextHubId, const std::shared_ptr<IContextHubCallback>& callback) {
  Call call;
  call.method = Method::kRegisterCallback;
  call.contextHubId = contextHubId;
  call.callback = callback;
  {
    // Decision, stored callback and record share one lock hold, so a test that sees the new count
    // in WaitForCount also finds the callback in place. A null callback is refused, and a refusal
    // leaves an earlier callback registered.
    port::MutexLock lock(&mu_);
    call.accepted = !refuse_register_ && callback != nullptr;
    if (call.accepted) callback_ = callback;
    RecordLocked(call);
  }
  return call.accepted ? ndk::ScopedAStatus::ok() : RefusalStatus();
}

ndk::ScopedAStatus FakeContextHub::queryNanoapps(int32_t contextHubId) {
  Call call;
  call.method = Method::kQueryNanoapps;
  call.contextHubId = contextHubId;
  std::optional<std::vector<NanoappInfo>> answer;
  {
    port::MutexLock lock(&mu_);
    // An empty list is still an answer; only an unset optional leaves the query without one. The
    // query is recorded before the delivery starts, so it is already counted when the callback
    // runs.
    answer = nanoapps_;
  }
  Record(std::move(call));
  if (answer.has_value()) DeliverNanoappInfo(std::move(*answer));
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus FakeContextHub::onHostEndpointConnected(const HostEndpointInfo& info) {
  Call call;
  call.method = Method::kOnHostEndpointConnected;
  call.endpointInfo = info;
  {
    port::MutexLock lock(&mu_);
    call.accepted = refused_endpoints_.count(info.hostEndpointId) == 0;
  }
  const bool accepted = call.accepted;
  Record(std::move(call));
  return accepted ? ndk::ScopedAStatus::ok() : RefusalStatus();
}

// No set of connected endpoints is kept, so an ID that never connected is accepted too.
ndk::ScopedAStatus FakeContextHub::onHostEndpointDisconnected(char16_t hostEndpointId) {
  Call call;
  call.method = Method::kOnHostEndpointDisconnected;
  call.hostEndpointId = hostEndpointId;
  Record(std::move(call));
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus FakeContextHub::sendMessageToHub(int32_t contextHubId,
                                                    const ContextHubMessage& message) {
  Call call;
  call.method = Method::kSendMessageToHub;
  call.contextHubId = contextHubId;
  call.message = message;
  MessageHook hook;
  {
    port::MutexLock lock(&mu_);
    call.accepted = !refuse_send_;
    // The hook is copied here and run after the lock is released, because it may answer through
    // DeliverMessage, which takes mu_ again in RegisteredCallback. The call is recorded before the
    // hook runs, so WaitForCount can return while the hook is still at work.
    if (call.accepted) hook = message_hook_;
  }
  const bool accepted = call.accepted;
  Record(std::move(call));
  if (hook) hook(message);
  return accepted ? ndk::ScopedAStatus::ok() : RefusalStatus();
}

ndk::ScopedAStatus FakeContextHub::getInterfaceVersion(int32_t* version) {
  Call call;
  call.method = Method::kGetInterfaceVersion;
  {
    port::MutexLock lock(&mu_);
    *version = version_;
  }
  Record(std::move(call));
  return ndk::ScopedAStatus::ok();
}

void FakeContextHub::SetInterfaceVersion(int32_t version) {
  port::MutexLock lock(&mu_);
  version_ = version;
}

void FakeContextHub::SetRefuseRegisterCallback(bool refuse) {
  port::MutexLock lock(&mu_);
  refuse_register_ = refuse;
}

void FakeContextHub::SetRefuseEndpoint(char16_t hostEndpointId, bool refuse) {
  port::MutexLock lock(&mu_);
  if (refuse) {
    refused_endpoints_.insert(hostEndpointId);
  } else {
    refused_endpoints_.erase(hostEndpointId);
  }
}

void FakeContextHub::SetRefuseSendMessage(bool refuse) {
  port::MutexLock lock(&mu_);
  refuse_send_ = refuse;
}

void FakeContextHub::SetNanoapps(std::vector<NanoappInfo> nanoapps) {
  port::MutexLock lock(&mu_);
  nanoapps_ = std::move(nanoapps);
}

// An empty hook turns the reply off. A message that has already copied the old hook still runs it.
void FakeContextHub::SetMessageHook(MessageHook hook) {
  port::MutexLock lock(&mu_);
  message_hook_ = std::move(hook);
}

std::vector<FakeContextHub::Call> FakeContextHub::Calls() const {
  port::MutexLock lock(&mu_);
  return calls_;
}

std::vector<FakeContextHub::Call> FakeContextHub::CallsOf(Method method) const {
  std::vector<Call> result;
  port::MutexLock lock(&mu_);
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
               [method](const Call& call) { return call.method == method; });
  return result;
}

size_t FakeContextHub::CountLocked(Method method) const {
  const auto it = counts_.find(method);
  return it == counts_.end() ? 0 : it->second;
}

size_t FakeContextHub::Count(Method method) const {
  port::MutexLock lock(&mu_);
  return CountLocked(method);
}

size_t FakeContextHub::AcceptedCount(Method method) const {
  port::MutexLock lock(&mu_);
  const auto it = accepted_.find(method);
  return it == accepted_.end() ? 0 : it->second;
}

// The counts stay, so WaitForCount keeps counting from construction: after three calls and a
// ForgetCalls(), waiting for the next one means passing 4.
void FakeContextHub::ForgetCalls() {
  port::MutexLock lock(&mu_);
  calls_.clear();
  calls_.shrink_to_fit();
}

bool FakeContextHub::WaitForCount(Method method, size_t count,
                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline,
                            [&]() REQUIRES(mu_) { return CountLocked(method) >= count; });
}

std::shared_ptr<FakeContextHub::IContextHubCallback> FakeContextHub::RegisteredCallback() const {
  port::MutexLock lock(&mu_);
  return callback_;
}

std::shared_future<bool> FakeContextHub::Deliver(Delivery delivery) {
  auto done = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> result = done->get_future().share();
  std::shared_ptr<IContextHubCallback> callback = RegisteredCallback();
  if (callback == nullptr) {
    done->set_value(false);
    return result;
  }
  // Held from the thread's start until it is in deliveries_, so JoinDeliveries cannot find the
  // list without a thread that is already running.
  port::MutexLock lock(&threads_mu_);
  ReapDeliveries();
  DeliveryThread thread;
  thread.done = std::make_shared<std::atomic<bool>>(false);
  // Counted before the thread starts; if the thread counted itself, WaitIdle could see 0 just
  // after Deliver returned.
  tracker_->Started();
  // The library may ask for the nanoapp list on a thread of its own: this
  // thread start is the fake's, not the library's, and no fault is meant for it.
  const faults::ScopedExemption exemption;
  thread.thread = std::thread([callback = std::move(callback), delivery = std::move(delivery), done,
                               finished = thread.done, tracker = tracker_] {
    // A thread of the HAL's process: what it does to hand the callback over
    // (the binder pool may start a thread) is no fault of the library's.
    const faults::ScopedExemption halThread;
    pthread_setname_np(pthread_self(), kDeliveryThreadName);
    // The future becomes ready before the flag is set, so a delivery whose result is known may
    // still be skipped by the next ReapDeliveries.
    done->set_value(delivery(*callback).isOk());
    finished->store(true);
    tracker->Finished();
  });
  deliveries_.push_back(std::move(thread));
  return result;
}

// Joins only threads whose flag is set; what is left of their body needs the tracker's lock, not
// threads_mu_. The join must precede the erase, since destroying or overwriting a joinable
// std::thread ends the process. With finished, running, finished in the list, only the middle one
// remains.
void FakeContextHub::ReapDeliveries() {
  for (auto it = deliveries_.begin(); it != deliveries_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = deliveries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_future<bool> FakeContextHub::DeliverNanoappInfo(std::vector<NanoappInfo> nanoapps) {
  return Deliver([nanoapps = std::move(nanoapps)](IContextHubCallback& callback) {
    return callback.handleNanoappInfo(nanoapps);
  });
}

std::shared_future<bool> FakeContextHub::DeliverMessage(ContextHubMessage message,
                                                        std::vector<std::string> permissions) {
  return Deliver([message = std::move(message),
                  permissions = std::move(permissions)](IContextHubCallback& callback) {
    return callback.handleContextHubMessage(message, permissions);
  });
}

std::shared_future<bool> FakeContextHub::DeliverAsyncEvent(AsyncEventType event) {
  return Deliver([event](IContextHubCallback& callback) {
    return callback.handleContextHubAsyncEvent(event);
  });
}

// The joins run without threads_mu_, since a delivery being joined may need it to start another.
// If A's callback starts B, the first pass joins A, the second joins B, and the third finds the
// list empty and returns.
void FakeContextHub::JoinDeliveries() {
  for (;;) {
    std::vector<DeliveryThread> threads;
    {
      port::MutexLock lock(&threads_mu_);
      if (deliveries_.empty()) return;
      threads.swap(deliveries_);
    }
    // A delivery may start further deliveries (a hook that answers).
    for (DeliveryThread& delivery : threads) delivery.thread.join();
  }
}

bool FakeContextHub::WaitForDeliveries(std::chrono::milliseconds timeout) {
  if (!tracker_->WaitIdle(timeout)) return false;
  JoinDeliveries();
  return true;
}

void FakeContextHub::Publish() {
  const std::string instance = InstanceName();
  binder_standin::DeclareService(instance);
  // A new binder each time: one that was killed stays dead.
  AIBinder* binder =
      binder_standin::NewLocalBinder(ref<ndk::ICInterface>(), IContextHub::descriptor);
  AServiceManager_addService(binder, instance.c_str());
  // Drops the reference this function got from NewLocalBinder; the service manager keeps the
  // binder alive from here on.
  AIBinder_decStrong(binder);
}

// The callback is forgotten even when nothing was published and the result is false. Deliveries
// already started hold their own reference to it and carry on.
bool FakeContextHub::Kill() {
  {
    port::MutexLock lock(&mu_);
    callback_.reset();
  }
  return binder_standin::KillService(InstanceName());
}

}  // namespace sim
}  // namespace kova
