// The serial delivery of one-way binder calls (binder_standin/oneway_queue.h).
#include "binder_standin/oneway_queue.h"

#include <android/binder_interface_utils.h>
#include <pthread.h>

#include <deque>
#include <system_error>
#include <utility>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace binder_standin {

struct OnewayQueue::State {
  struct Entry {
    ndk::SpAIBinder binder;  // keeps the binder, hence the service, while it waits
    Call call;
  };

  explicit State(size_t most) : capacity(most) {}

  // Runs the waiting calls in order until stopped. The delivery thread's body.
  void Deliver() EXCLUDES(mu);

  const size_t capacity;
  mutable port::Mutex mu;
  mutable port::CondVar changed;
  std::deque<Entry> waiting GUARDED_BY(mu);
  bool running GUARDED_BY(mu) = false;  // a call has been taken and not yet finished
  bool stopping GUARDED_BY(mu) = false;
  uint64_t lost GUARDED_BY(mu) = 0;
};

void OnewayQueue::State::Deliver() {
  for (;;) {
    Entry entry;
    {
      port::MutexLock lock(&mu);
      changed.Wait(&mu, [&]() REQUIRES(mu) { return !waiting.empty() || stopping; });
      if (stopping) return;
      entry = std::move(waiting.front());
      waiting.pop_front();
      running = true;
    }
    {
      const std::shared_ptr<ndk::ICInterface> service = GetLocalIfAlive(entry.binder.get());
      if (service != nullptr) {
        entry.call(*service);
      } else {
        port::MutexLock lock(&mu);
        ++lost;
      }
    }
    // Released outside the lock: this may be the last reference to the
    // service, whose destruction stops this queue (see the header).
    entry = Entry();
    port::MutexLock lock(&mu);
    running = false;
    changed.SignalAll();
  }
}

OnewayQueue::OnewayQueue(const char* thread_name, size_t capacity)
    : state_(std::make_shared<State>(capacity)) {
  try {
    thread_ = std::thread([state = state_] { state->Deliver(); });
  } catch (const std::system_error&) {
    // No thread: the calls wait until the queue is full and are never run.
    return;
  }
  // Named here rather than on the thread, so that it has its name as soon as
  // the service exists.
  pthread_setname_np(thread_.native_handle(), thread_name);
}

OnewayQueue::~OnewayQueue() {
  std::deque<State::Entry> dropped;
  {
    port::MutexLock lock(&state_->mu);
    state_->stopping = true;
    // None can be left: each would hold a reference to the service that is
    // being destroyed. Released outside the lock all the same.
    dropped.swap(state_->waiting);
    state_->changed.SignalAll();
  }
  dropped.clear();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last reference went on the delivery thread, after a call: it ends
    // as soon as this returns, touching nothing but its own state.
    thread_.detach();
  } else {
    thread_.join();
  }
}

binder_status_t OnewayQueue::Post(const ndk::SpAIBinder& binder, Call call) {
  if (binder.get() == nullptr || !AIBinder_isAlive(binder.get())) return STATUS_DEAD_OBJECT;
  port::MutexLock lock(&state_->mu);
  if (state_->stopping || state_->waiting.size() >= state_->capacity) {
    return STATUS_FAILED_TRANSACTION;
  }
  state_->waiting.push_back(State::Entry{binder, std::move(call)});
  state_->changed.SignalAll();
  return STATUS_OK;
}

bool OnewayQueue::WaitIdle(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&state_->mu);
  return state_->changed.WaitUntil(&state_->mu, deadline, [&]() REQUIRES(state_->mu) {
    return state_->waiting.empty() && !state_->running;
  });
}

uint64_t OnewayQueue::Lost() const {
  port::MutexLock lock(&state_->mu);
  return state_->lost;
}

binder_status_t TransactOneway(const ndk::SpAIBinder& binder, OnewayQueue::Call call) {
  const std::shared_ptr<ndk::ICInterface> service = GetLocalIfAlive(binder.get());
  if (service == nullptr) return STATUS_DEAD_OBJECT;
  OnewayServer* const server = service->onewayServer();
  if (server == nullptr) return STATUS_INVALID_OPERATION;
  return server->onewayQueue().Post(binder, std::move(call));
}

}  // namespace binder_standin
