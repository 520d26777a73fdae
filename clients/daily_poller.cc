#include "clients/daily_poller.h"

#include <utility>

namespace {
constexpr char kThreadName[] = "kova_poller";
}  // namespace

DailyPoller::DailyPoller(std::function<void()> callback, kova::Clock* clock)
    : callback_(std::move(callback)), clock_(clock) {
  // The thread starts only here, once every member it uses exists. A failed
  // start is kept for Started().
  const int error = thread_.Start(kThreadName, [this] { Loop(); });
  if (error != 0) start_error_ = std::error_code(error, std::generic_category());
}

DailyPoller::~DailyPoller() {
  {
    port::MutexLock lock(&mutex_);
    stop_ = true;
  }
  cv_.Signal();
  if (thread_.joinable()) thread_.Join();
}

void DailyPoller::Loop() {
  for (;;) {
    callback_();
    port::MutexLock lock(&mutex_);
    if (clock_->WaitFor(&cv_, &mutex_, kPeriod, [&]() REQUIRES(mutex_) { return stop_; })) return;
  }
}
