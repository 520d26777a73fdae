// SerialQueue: runs tasks one after another, in the order they were posted,
// on one thread of its own. The simulated transports use it so that a
// nanoapp's messages reach the host in the order the nanoapp sent them, even
// though the fake HAL delivers each callback on a new thread.
//
// Post() and the waits are safe from any thread; Post() never waits for a
// task. Each posted task has a number, 1, 2, 3... in the order of posting
// (posted() is the last one so far); as tasks run in that order, WaitRan(n)
// waits until the task numbered n and every one before it has run, so a
// sender can wait for what it posted without holding up other senders.
// Stop() (or the destructor) runs what was posted before it, then joins the
// thread; tasks posted after Stop() are dropped (and get no number). A task
// must not call Stop() or the waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace engine {

class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // False when the queue has stopped (the task is dropped).
  bool Post(std::function<void()> task) EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);
  // Waits at most `timeout` until every task posted so far has run; false on
  // time-out.
  bool WaitIdle(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  // The number of the last task posted (0 before the first).
  uint64_t posted() const EXCLUDES(mu_);
  // Waits at most `timeout` until the tasks numbered up to `task` have run
  // (returned, their captures released); false on time-out.
  bool WaitRan(uint64_t task, std::chrono::milliseconds timeout) EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  mutable port::Mutex mu_;
  port::CondVar changed_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  uint64_t posted_ GUARDED_BY(mu_) = 0;
  uint64_t ran_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;  // a task runs now
  std::thread thread_;                    // started last, by the constructor
};

}  // namespace engine
}  // namespace kova
