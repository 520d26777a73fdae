/*
 * One worker thread runs posted tasks one at a time, in posting order; Stop() refuses new tasks
 * but lets those already queued finish before it joins the thread.
 */
#include "sim/serial_queue.h"

#include <utility>

namespace kova {
namespace sim {

SerialQueue::SerialQueue() : thread_([this] { Run(); }) {}

SerialQueue::~SerialQueue() { Stop(); }

bool SerialQueue::Post(std::function<void()> task) {
  port::MutexLock lock(&mu_);
  if (stopping_) return false;
  tasks_.push_back(std::move(task));
  changed_.Signal();
  return true;
}

void SerialQueue::Stop() {
  {
    port::MutexLock lock(&mu_);
    stopping_ = true;
    changed_.Signal();
  }
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::Run() {
  for (;;) {
    std::function<void()> task;
    {
      port::MutexLock lock(&mu_);
      while (tasks_.empty() && !stopping_) changed_.Wait(&mu_);
      // Empty here implies stopping_.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without mu_, so a task may call Post() itself.
    task();
  }
}

}  // namespace sim
}  // namespace kova
