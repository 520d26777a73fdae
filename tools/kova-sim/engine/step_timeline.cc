/*
 * Decides when a scenario's next step starts and words a note when it starts late. Next() measures
 * a step against its own `at` time or, without one, against the previous step's start plus that
 * step's Allowance(), then remembers it for the following call, so steps must be passed in the
 * order they run.
 */
#include "tools/kova-sim/engine/step_timeline.h"

#include <cstdio>

#include "tools/kova-sim/engine/scenario_commands.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

using std::chrono::milliseconds;

std::string Seconds(StepTimeline::Clock::duration duration) {
  char text[32];
  snprintf(text, sizeof(text), "%.3f s", std::chrono::duration<double>(duration).count());
  return text;
}

// "line 12 (display off, repeat 3/10)".
std::string Named(const Step& step, const std::string& pass) {
  return "line " + std::to_string(step.line) + " (" + step.source +
         (pass.empty() ? "" : ", " + pass) + ")";
}

}  // namespace

milliseconds StepTimeline::Allowance(const Step& step) {
  switch (step.kind) {
    case Step::Kind::kWait:
    case Step::Kind::kAdvance:
    case Step::Kind::kCheck:
    case Step::Kind::kSettle:
      return step.duration;
    case Step::Kind::kExpect:
      return step.expect.window;
    case Step::Kind::kMark:
      return ScenarioCommands::kMarkQuietBound;
    case Step::Kind::kReplay:
      // As long as the library takes with the capture: a step after it is
      // not late for that.
      return ScenarioWords::kMaxDuration;
    case Step::Kind::kSpawn:
    case Step::Kind::kCreate:
    case Step::Kind::kStats:
    case Step::Kind::kDisplay:
    case Step::Kind::kDaemon:
    case Step::Kind::kHal:
    case Step::Kind::kHubRestart:
    case Step::Kind::kNanoappSend:
    case Step::Kind::kForget:
    case Step::Kind::kInject:
      return milliseconds(0);
  }
  return milliseconds(0);
}

StepTimeline::Start StepTimeline::Next(const Step& step, const std::string& pass,
                                       Clock::time_point now) {
  Start start{now, std::nullopt};
  const std::string took = previous_ != nullptr
                               ? Named(*previous_, "") + " took " + Seconds(now - previous_start_)
                               : std::string();
  // An `at` time counts from start_: a step at 5 s that is reached at 5.300 s starts at once,
  // noted as 0.300 s late.
  if (step.at) {
    const Clock::time_point due = start_ + *step.at;
    if (now < due) {
      start.at = due;
    } else if (now - due > kLate) {
      start.note = Named(step, pass) + " starts " + Seconds(now - due) +
                   " late: its time had passed" + (took.empty() ? "" : " (" + took + ")");
    }
  } else if (previous_ != nullptr) {
    // A 2 s wait that started at 10 s is due to end at 12 s: reaching the next step at 12.080 s is
    // within kLate, at 12.250 s it is noted.
    const Clock::time_point due = previous_start_ + Allowance(*previous_);
    if (now - due > kLate) {
      start.note = Named(step, pass) + " starts " + Seconds(now - due) + " late: " + took;
    }
  }
  // Only the pointer is kept, so the step must stay alive until the next call.
  previous_ = &step;
  // The planned start, not `now`: time spent waiting for an `at` is not charged to this step.
  previous_start_ = start.at;
  return start;
}

}  // namespace engine
}  // namespace kova
