// ScenarioPlan: what --check prints of a scenario that parsed: every step
// with its line and the values that the parser resolved (its `at` time, its
// duration or window, its callers, the message that a nanoapp sends), in
// the order written, with each repeat block as its count around its steps
// (not unrolled), and how many steps and expectations the run would carry
// out.
//
// Text:
//   plan: drops.scenario, hal transport, faults=3
//     line 2: spawn (1 caller)
//     line 4: repeat 3 times:
//       line 5: wait 250ms (250 ms)
//     end of repeat (line 4)
//     line 9: at 2s expect atom drop within 3s (at 2.000 s, window 3000 ms)
//   plan: 3 steps, 5 to run, 1 expectation, 1 to check
// JSON: one "plan" event (README.md lists its fields).
//
// Plain functions over a parsed scenario; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/kova-sim/engine/scenario.h"
#include "tools/kova-sim/json_text.h"

namespace kova {
namespace simdevice {

class ScenarioPlan {
 public:
  ScenarioPlan() = delete;

  static std::vector<std::string> Text(const engine::Scenario& scenario,
                                       engine::TransportKind transport);
  static Json Event(const engine::Scenario& scenario, engine::TransportKind transport);
};

}  // namespace simdevice
}  // namespace kova
