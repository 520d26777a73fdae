// SerialQueue: runs tasks one after another, in the order they were posted,
// on one thread of its own. The simulated transports use it so that a
// nanoapp's messages reach the host in the order the nanoapp sent them, even
// though the fake HAL delivers each callback on a new thread.
//
// Post() and WaitIdle() are safe from any thread; Post() never waits for a
// task. Stop() (or the destructor) runs what was posted before it, then joins
// the thread; tasks posted after Stop() are dropped. A task must not call
// Stop() or WaitIdle().
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace sim {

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

 private:
  void Run() EXCLUDES(mu_);

  port::Mutex mu_;
  port::CondVar changed_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;  // a task runs now
  std::thread thread_;  // started last, by the constructor
};

}  // namespace sim
}  // namespace kova
