#include "common/thread.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {

struct Thread::State {
  State(const char* threadName, std::function<void()> threadBody)
      : name(threadName), body(std::move(threadBody)) {}

  const std::string name;
  std::function<void()> body;  // run once, by the thread
  mutable port::Mutex mu;
  mutable port::CondVar finishedCv;
  bool finished GUARDED_BY(mu) = false;
};

Thread::~Thread() {
  if (joinable()) Join();
}

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)), thread_(other.thread_) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) Join();
    state_ = std::move(other.state_);
    thread_ = other.thread_;
  }
  return *this;
}

int Thread::Start(const char* name, std::function<void()> body) {
  std::shared_ptr<State> state(new (std::nothrow) State(name, std::move(body)));
  if (state == nullptr) return ENOMEM;
  const int error = Launch(state, /*detached=*/false, &thread_);
  if (error != 0) return error;
  // Named before Start returns, so that a listing of the threads finds it
  // under its name from then on; the thread names itself too, for its own
  // first steps.
  pthread_setname_np(thread_, state->name.c_str());
  state_ = std::move(state);
  return 0;
}

int Thread::StartDetached(const char* name, std::function<void()> body) {
  std::shared_ptr<State> state(new (std::nothrow) State(name, std::move(body)));
  if (state == nullptr) return ENOMEM;
  pthread_t thread;
  return Launch(state, /*detached=*/true, &thread);
}

int Thread::Launch(const std::shared_ptr<State>& state, bool detached, pthread_t* thread) {
  // The thread's own reference, released by Run as it ends.
  auto* reference = new (std::nothrow) std::shared_ptr<State>(state);
  if (reference == nullptr) return ENOMEM;
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    delete reference;
    return error;
  }
  if (detached) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (error == 0) error = pthread_create(thread, &attributes, &Thread::Run, reference);
  pthread_attr_destroy(&attributes);
  if (error != 0) delete reference;
  return error;
}

void* Thread::Run(void* reference) {
  const std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(reference));
  delete static_cast<std::shared_ptr<State>*>(reference);
  // A longer name is refused, and the thread keeps its creator's.
  pthread_setname_np(pthread_self(), state->name.c_str());
  state->body();
  state->body = nullptr;  // what it captured goes before the thread is seen ended
  port::MutexLock lock(&state->mu);
  state->finished = true;
  state->finishedCv.SignalAll();
  return nullptr;
}

void Thread::Join() {
  pthread_join(thread_, nullptr);
  state_.reset();
}

void Thread::Detach() {
  pthread_detach(thread_);
  state_.reset();
}

bool Thread::Finished() const {
  port::MutexLock lock(&state_->mu);
  return state_->finished;
}

bool Thread::WaitUntilFinished(Clock::SteadyTime deadline, Clock* clock) const {
  port::MutexLock lock(&state_->mu);
  return clock->WaitUntil(&state_->finishedCv, &state_->mu, deadline,
                          [&]() REQUIRES(state_->mu) { return state_->finished; });
}

}  // namespace kova
