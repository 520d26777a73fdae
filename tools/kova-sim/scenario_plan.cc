/*
 * Turns a parsed scenario into its plan without running a step of it. Text() and Event() each make
 * a PlanWriter and let it walk the scenario once; the walk fills the text lines and the four
 * counters as a side effect and returns the JSON items. Block() and Repeat() call each other for
 * nested blocks, handing down how often the inner steps run and how deep they are indented. The
 * counters hold the totals only when the outermost call has returned, so both entry points walk
 * first and read them afterwards.
 */
#include "tools/kova-sim/scenario_plan.h"

#include <cstdint>
#include <cstdio>

namespace kova {
namespace simdevice {

using engine::Scenario;
using engine::Step;

namespace {

std::string Milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

std::string AtText(std::chrono::milliseconds at) {
  // Even the largest 64-bit count of milliseconds needs fewer than 32 characters here, so the text
  // is not cut. 2000 gives "at 2.000 s".
  char text[32];
  snprintf(text, sizeof(text), "at %.3f s", static_cast<double>(at.count()) / 1000.0);
  return text;
}

// What a step's duration is, by its kind: "duration" (a pause, or how long
// a state or fault lasts), "window" (how long a check looks) or nothing.
const char* DurationRole(const Step& step) {
  // The word serves twice in Resolved(): as the label in the text and, with "_ms" added, as the
  // name of the JSON field. A null result leaves out both.
  switch (step.kind) {
    case Step::Kind::kWait:
      return "duration";
    case Step::Kind::kStats:
      return step.stats == Step::Stats::kSlow || step.stats == Step::Stats::kStall ? "duration"
                                                                                   : nullptr;
    case Step::Kind::kHal:
      return step.hal == Step::Hal::kSlow ? "duration" : nullptr;
    case Step::Kind::kInject:
      return step.injection.off ? nullptr : "duration";
    case Step::Kind::kCheck:
      return "window";
    default:
      return nullptr;
  }
}

// The values that the parser resolved for `step`, as text ("at 2.000 s,
// window 3000 ms") and as fields of `json`.
std::string Resolved(const Step& step, Json* json) {
  std::vector<std::string> parts;
  if (step.at) {
    parts.push_back(AtText(*step.at));
    (*json)["at_ms"] = step.at->count();
  }
  if (const char* role = DurationRole(step)) {
    parts.push_back(std::string(role) + " " + Milliseconds(step.duration));
    (*json)[std::string(role) + "_ms"] = step.duration.count();
  }
  // An expectation keeps its window in step.expect and not in step.duration. DurationRole() gives
  // null for this kind, so window_ms is written once.
  if (step.kind == Step::Kind::kExpect) {
    parts.push_back("window " + Milliseconds(step.expect.window));
    (*json)["window_ms"] = step.expect.window.count();
  }
  if (step.kind == Step::Kind::kSpawn) {
    parts.push_back(std::to_string(step.count) + (step.count == 1 ? " caller" : " callers"));
    (*json)["callers"] = step.count;
  }
  if (step.kind == Step::Kind::kNanoappSend) {
    parts.push_back("type " + std::to_string(step.messageType) + ", " +
                    std::to_string(step.payload.size()) + " payload bytes");
    (*json)["message_type"] = step.messageType;
    (*json)["payload_bytes"] = step.payload.size();
  }
  std::string text;
  // The first part gets no separator, and a step without resolved values gives an empty text, for
  // which StepItem() leaves out the parentheses.
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// a * b, or the largest count where that does not fit (blocks nest deep).
uint64_t Times(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  // Two nested repeats of 4294967296 would give 2^64, which does not fit, so the result stays at
  // the largest count instead of wrapping round to 0.
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Like Times(), stops at the largest count: a total that has reached it stays there, whatever is
// added.
uint64_t Plus(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

bool IsExpectation(const Step& step) {
  // These are the steps for which the runner reports a result. A replay gives one only when it is
  // strict, so a plain replay counts as a step alone.
  return step.kind == Step::Kind::kExpect || step.kind == Step::Kind::kCheck ||
         (step.kind == Step::Kind::kReplay && step.strict);
}

// Walks the blocks as written, once each, for the text and the JSON items
// and the counts of steps and expectations (written, and run).
class PlanWriter {
 public:
  explicit PlanWriter(const Scenario& scenario) : scenario_(scenario) {}

  // The items of block `index`, run `runs` times in all, at `depth`.
  Json Block(size_t index, uint64_t runs, int depth) {
    Json items = Json::array();
    // An item's index points into blocks or into steps, as isBlock says; the items are taken in
    // the order written.
    for (const Scenario::Item& item : scenario_.blocks[index].items) {
      if (item.isBlock) {
        items.push_back(Repeat(item.index, runs, depth));
      } else {
        items.push_back(StepItem(scenario_.steps[item.index], runs, depth));
      }
    }
    return items;
  }
  // A scenario without blocks: its steps, once each.
  Json Steps() {
    Json items = Json::array();
    for (const Step& step : scenario_.steps) items.push_back(StepItem(step, 1, 0));
    return items;
  }

  // The results of the walk. They add up over calls, so a writer serves for one walk only.
  std::vector<std::string> lines;
  uint64_t steps = 0;
  uint64_t stepsToRun = 0;
  uint64_t expectations = 0;
  uint64_t expectationsToRun = 0;

 private:
  std::string Indent(int depth) const { return std::string(2 + 2 * depth, ' '); }

  Json StepItem(const Step& step, uint64_t runs, int depth) {
    Json item = Json::object();
    item["line"] = step.line;
    item["step"] = step.source;
    // Resolved() also writes its fields into item, which therefore has to exist as an object
    // before this call.
    const std::string resolved = Resolved(step, &item);
    lines.push_back(Indent(depth) + "line " + std::to_string(step.line) + ": " + step.source +
                    (resolved.empty() ? "" : " (" + resolved + ")"));
    ++steps;
    // A step inside "repeat 3" inside "repeat 4" arrives with runs = 12: it adds 1 to steps and 12
    // to stepsToRun.
    stepsToRun = Plus(stepsToRun, runs);
    if (IsExpectation(step)) {
      ++expectations;
      expectationsToRun = Plus(expectationsToRun, runs);
    }
    return item;
  }

  Json Repeat(size_t index, uint64_t runs, int depth) {
    const Scenario::Block& block = scenario_.blocks[index];
    const std::string line = std::to_string(block.line);
    lines.push_back(Indent(depth) + "line " + line + ": repeat " + std::to_string(block.count) +
                    (block.count == 1 ? " time:" : " times:"));
    Json item = Json::object();
    item["line"] = block.line;
    item["repeat"] = block.count;
    // The recursion writes the inner lines between the opening line above and the closing line
    // below. With runs = 4 and a count of 3, the inner steps get 12.
    item["items"] = Block(index, Times(runs, block.count), depth + 1);
    lines.push_back(Indent(depth) + "end of repeat (line " + line + ")");
    return item;
  }

  // Borrowed: the scenario must outlive the writer.
  const Scenario& scenario_;
};

std::string Header(const Scenario& scenario, engine::TransportKind transport) {
  std::string text =
      "plan: " + scenario.file + ", " + engine::TransportName(transport) + " transport";
  for (const auto& [name, value] : scenario.parameters) {
    text += ", " + name + "=" + std::to_string(value);
  }
  return text;
}

// Zero takes the plural: "0 steps", "1 step".
std::string Counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::vector<std::string> ScenarioPlan::Text(const Scenario& scenario,
                                            engine::TransportKind transport) {
  PlanWriter writer(scenario);
  // Without blocks there is no block 0 to index. Otherwise block 0 is the outermost one, which
  // runs once and holds the others.
  if (scenario.blocks.empty()) {
    writer.Steps();
  } else {
    writer.Block(0, 1, 0);
  }
  std::vector<std::string> lines = {Header(scenario, transport)};
  lines.insert(lines.end(), writer.lines.begin(), writer.lines.end());
  lines.push_back("plan: " + Counted(writer.steps, "step", "steps") + ", " +
                  std::to_string(writer.stepsToRun) + " to run, " +
                  Counted(writer.expectations, "expectation", "expectations") + ", " +
                  std::to_string(writer.expectationsToRun) + " to check");
  return lines;
}

Json ScenarioPlan::Event(const Scenario& scenario, engine::TransportKind transport) {
  PlanWriter writer(scenario);
  // Has to come before the counters are read below, since this walk fills them.
  Json items = scenario.blocks.empty() ? writer.Steps() : writer.Block(0, 1, 0);
  Json event = Json::object();
  event["event"] = "plan";
  event["file"] = scenario.file;
  event["transport"] = engine::TransportName(transport);
  Json parameters = Json::object();
  for (const auto& [name, value] : scenario.parameters) parameters[name] = value;
  event["parameters"] = std::move(parameters);
  event["steps"] = writer.steps;
  event["steps_to_run"] = writer.stepsToRun;
  event["expectations"] = writer.expectations;
  event["expectations_to_run"] = writer.expectationsToRun;
  event["items"] = std::move(items);
  return event;
}

}  // namespace simdevice
}  // namespace kova
