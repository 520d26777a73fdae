// Gate: holds every thread that enters it until the test opens it, so a test
// can stop a callback (or any code that calls Enter()) at a known point, see
// what else waits for it, and then let it go on.
//
// Owned by the test; it must outlive every thread that may enter it. Once
// opened it stays open. Safe to call from any thread; WaitEntered is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kova {
namespace test {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Counts the caller in, then blocks it until Open().
  void Enter() {
    std::unique_lock<std::mutex> lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits until `count` threads have entered (or once, passed through);
  // false on time-out.
  bool WaitEntered(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
  }
  // Lets every held thread, and every later one, pass.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;    // guarded by mu_
  bool open_ = false;  // guarded by mu_
};

}  // namespace test
}  // namespace kova
