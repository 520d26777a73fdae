#include "clients/daily_poller.h"

#include <pthread.h>

#include <utility>

DailyPoller::DailyPoller(std::function<void()> callback)
    : DailyPoller(std::move(callback), kPeriod) {}

DailyPoller::DailyPoller(std::function<void()> callback, std::chrono::steady_clock::duration period)
    : callback_(std::move(callback)), period_(period) {
  // mutex_ and cv_ are declared after thread_, so the thread starts only here.
  // The owner runs on a binder or socket thread, where an exception would end
  // the process: a failed start is kept for Started() instead.
  try {
    thread_ = std::thread(&DailyPoller::Loop, this);
  } catch (const std::system_error& error) {
    start_error_ = error.code();
  }
}

DailyPoller::~DailyPoller() {
  {
    port::MutexLock lock(&mutex_);
    stop_ = true;
  }
  cv_.Signal();
  if (thread_.joinable()) thread_.join();
}

void DailyPoller::Loop() {
  pthread_setname_np(pthread_self(), "kova_poller");
  for (;;) {
    callback_();
    port::MutexLock lock(&mutex_);
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + period_;
    while (!stop_) {
      if (!cv_.WaitUntil(&mutex_, deadline)) break;
    }
    if (stop_) return;
  }
}
