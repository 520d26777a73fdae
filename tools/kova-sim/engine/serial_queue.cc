/*
 * Tasks go from Post() through a locked list to Run(), which loops on the queue's own thread.
 * Run() takes a task under the lock but calls it without the lock, and settles it at the top of
 * the next round. One condition variable carries every change, so a post, a stop or a finished
 * task wakes all waiters and each tests its own condition again.
 */
#include "tools/kova-sim/engine/serial_queue.h"

#include <utility>

namespace kova {
namespace engine {

SerialQueue::SerialQueue() : thread_([this] { Run(); }) {}

SerialQueue::~SerialQueue() { Stop(); }

bool SerialQueue::Post(std::function<void()> task) {
  port::MutexLock lock(&mu_);
  if (stopping_) return false;
  tasks_.push_back(std::move(task));
  ++posted_;
  changed_.SignalAll();
  return true;
}

void SerialQueue::Stop() {
  {
    port::MutexLock lock(&mu_);
    stopping_ = true;
    changed_.SignalAll();
  }
  if (thread_.joinable()) thread_.join();
}

bool SerialQueue::WaitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline,
                            [&]() REQUIRES(mu_) { return tasks_.empty() && !running_; });
}

uint64_t SerialQueue::posted() const {
  port::MutexLock lock(&mu_);
  return posted_;
}

bool SerialQueue::WaitRan(uint64_t task, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return ran_ >= task; });
}

void SerialQueue::Run() {
  bool ran = false;
  for (;;) {
    std::function<void()> task;
    {
      port::MutexLock lock(&mu_);
      // The first round has no task to count; after two tasks, ran_ reaches 2 in the third round.
      if (ran) ++ran_;
      running_ = false;
      changed_.SignalAll();
      changed_.Wait(&mu_, [&]() REQUIRES(mu_) { return !tasks_.empty() || stopping_; });
      // An empty list here means stopping_ is set, so tasks accepted before the stop still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
    }
    task();
    // The task's captures go before the queue counts it as run.
    task = nullptr;
    ran = true;
  }
}

}  // namespace engine
}  // namespace kova
