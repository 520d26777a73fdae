/*
 * Unrolls a scenario's repeat blocks into the flat run of steps, recursing from blocks[0] and
 * passing the visitor each step with the rounds that enclose it.
 */
#include "tools/kova-sim/engine/scenario.h"

namespace kova {
namespace engine {

const char* TransportName(TransportKind transport) {
  return transport == TransportKind::kHal ? "hal" : "socket";
}

namespace {

void WalkBlock(const Scenario& scenario, size_t index, const std::string& pass,
               const std::function<void(const Step&, const std::string&)>& visit) {
  const Scenario::Block& block = scenario.blocks[index];
  for (uint64_t round = 1; round <= block.count; ++round) {
    std::string here = pass;
    // Block 0 is the whole file and adds nothing to the pass. A block in round 2 of 3, inside
    // "repeat 1/4", gives "repeat 1/4, 2/3".
    if (index != 0) {
      here += (pass.empty() ? "repeat " : ", ") + std::to_string(round) + "/" +
              std::to_string(block.count);
    }
    for (const Scenario::Item& item : block.items) {
      if (item.isBlock) {
        WalkBlock(scenario, item.index, here, visit);
      } else {
        visit(scenario.steps[item.index], here);
      }
    }
  }
}

}  // namespace

void Scenario::Walk(const std::function<void(const Step&, const std::string&)>& visit) const {
  if (blocks.empty()) {
    for (const Step& step : steps) visit(step, "");
    return;
  }
  WalkBlock(*this, 0, "", visit);
}

}  // namespace engine
}  // namespace kova
