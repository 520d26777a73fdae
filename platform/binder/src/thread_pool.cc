#include "thread_pool.h"

#include <android-base/no_destructor.h>
#include <pthread.h>

#include <memory>
#include <utility>

namespace binder_standin {
namespace {

constexpr char kPoolThreadName[] = "binder:pool";

thread_local int outgoing_call_depth = 0;

void* RunWorker(void* pool) {
  pthread_setname_np(pthread_self(), kPoolThreadName);
  static_cast<ThreadPool*>(pool)->WorkerLoop();
  return nullptr;
}

// One transaction's completion, shared by its caller and the pool thread.
struct Completion {
  port::Mutex mu;
  port::CondVar doneCv;
  bool done GUARDED_BY(mu) = false;
};

}  // namespace

OutgoingCall::OutgoingCall() { ++outgoing_call_depth; }
OutgoingCall::~OutgoingCall() { --outgoing_call_depth; }
bool InOutgoingCall() { return outgoing_call_depth > 0; }
void RunIncomingCall(const std::function<void()>& work) { ThreadPool::Process().Transact(work); }

ThreadPool& ThreadPool::Process() {
  static android::base::NoDestructor<ThreadPool> pool;  // its threads use it until exit
  return *pool;
}

void ThreadPool::Start() {
  port::MutexLock lock(&mu_);
  ++start_count_;
  if (started_) return;
  started_ = true;
  MaybeSpawn();
}

bool ThreadPool::SetMaxThreadCount(uint32_t count) {
  port::MutexLock lock(&mu_);
  if (started_) return false;
  max_extra_threads_ = count;
  return true;
}

int ThreadPool::StartCount() const {
  port::MutexLock lock(&mu_);
  return start_count_;
}

void ThreadPool::Transact(const std::function<void()>& work) {
  if (InOutgoingCall()) {
    work();
    return;
  }
  auto completion = std::make_shared<Completion>();
  Post([&work, completion] {
    work();
    port::MutexLock lock(&completion->mu);
    completion->done = true;
    completion->doneCv.SignalAll();
  });
  port::MutexLock lock(&completion->mu);
  completion->doneCv.Wait(&completion->mu,
                          [&]() REQUIRES(completion->mu) { return completion->done; });
}

void ThreadPool::Post(std::function<void()> work) {
  port::MutexLock lock(&mu_);
  queue_.push_back(std::move(work));
  if (!started_) return;
  if (idle_ > 0) {
    work_ready_.Signal();
  } else {
    MaybeSpawn();
  }
}

void ThreadPool::MaybeSpawn() {
  if (threads_ > max_extra_threads_) return;
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const int error = pthread_create(&thread, &attributes, &RunWorker, this);
  pthread_attr_destroy(&attributes);
  // A thread that cannot start leaves the work queued for the threads that
  // run, or for the next piece of work to try again.
  if (error == 0) ++threads_;
}

void ThreadPool::WorkerLoop() {
  mu_.Lock();
  for (;;) {
    while (queue_.empty()) {
      ++idle_;
      work_ready_.Wait(&mu_);
      --idle_;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // More work than idle threads: let the pool grow beside this one.
    if (!queue_.empty() && idle_ == 0) MaybeSpawn();
    mu_.Unlock();
    work();
    work = nullptr;
    mu_.Lock();
  }
}

}  // namespace binder_standin
