// Bounded waits for conditions that have no notification of their own.
#pragma once

#include <chrono>
#include <thread>

namespace kova {
namespace test {

// Re-tests `condition` until it holds or `timeout` has passed; returns its
// last value. Never use it to let time pass: it only stops early.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test
}  // namespace kova
