// StepTimeline: when each step of a scenario starts, and whether it starts
// late. A step starts late when its `at` time had passed by more than kLate,
// or when the step before it took more than kLate longer than it asks for
// itself (Allowance: a wait's duration, an expectation's window; nothing for
// a step that acts at once, such as a nanoapp event that waits for its
// handover or a daemon restart). The simulated device prints a note for
// such a step, so that its timeline shows what ran when.
//
// Used by the scenario's one thread; times come from the caller (the
// steady clock, or a test's own).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

class StepTimeline {
 public:
  using Clock = std::chrono::steady_clock;
  // How late a step may start before it says so.
  static constexpr std::chrono::milliseconds kLate{100};

  // Times count from `start`, the moment the scenario began running steps.
  explicit StepTimeline(Clock::time_point start) : start_(start) {}

  // How long `step` takes by its own words: a wait's duration, the window of
  // an expectation or a check, the bound of a settle or of a resources mark;
  // 0 for every other step.
  static std::chrono::milliseconds Allowance(const Step& step);

  struct Start {
    Clock::time_point at;             // when the step starts: now, or its `at` time
    std::optional<std::string> note;  // why it starts late, when it does
  };
  // `step`, of pass `pass` of its repeat blocks (Scenario::Walk), is next
  // and could start at `now`.
  Start Next(const Step& step, const std::string& pass, Clock::time_point now);

 private:
  const Clock::time_point start_;
  const Step* previous_ = nullptr;
  Clock::time_point previous_start_;
};

}  // namespace engine
}  // namespace kova
