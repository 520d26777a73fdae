// A scenario for the simulated device: the timed steps that ScenarioParser
// reads from a text file (sim/scenarios/README.md describes the format) and
// that the simulated device runs in order. Plain values, built once and then
// only read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace sim {

// How the simulated device carries the nanoapps' messages.
enum class TransportKind {
  kHal,     // the fake context hub HAL, declared and running
  kSocket,  // no HAL; the fake CHRE daemon in a process of its own
};
const char* TransportName(TransportKind transport);

// One value test of an atom expectation: value `index` equals `literal`.
struct FieldMatch {
  std::string name;     // as written
  size_t index = 0;     // 0-based value index
  std::string literal;  // as written: a number, true, false or nan
};

struct Expectation {
  enum class Quantity {
    kAtLeast,  // `count` matches arrive within the window (then claimed)
    kNone,     // no match arrives during the window
    kExactly,  // exactly `count` matches by the end of the window (claimed)
  };
  // kConnection: the library connected (or reconnected) its transport: a
  // HAL callback registration, or a connection accepted by the daemon.
  enum class Subject { kAtom, kHostMessage, kConnection };

  Quantity quantity = Quantity::kAtLeast;
  size_t count = 1;
  Subject subject = Subject::kAtom;
  // kAtom.
  int32_t atomId = 0;
  std::vector<FieldMatch> fields;
  // kHostMessage: a message from the host that reached a nanoapp.
  std::string nanoapp;
  uint32_t messageType = 0;
  std::chrono::milliseconds window{0};
};

struct Step {
  enum class Kind {
    kWait,         // duration
    kSpawn,        // count callers
    kCreate,       // what ("structural_health")
    kStats,        // verb up | absent | declared | slow (duration)
    kDisplay,      // text
    kDaemon,       // verb restart | stop | start
    kHal,          // verb die | return
    kHubRestart,   //
    kNanoappSend,  // nanoapp, messageType, payload, raw
    kExpect,       // expect
  };

  // Where the step was written.
  std::string file;
  int line = 0;
  std::string source;  // the line as written, without comment and blanks around

  // When set, the step runs this long after the scenario started.
  std::optional<std::chrono::milliseconds> at;

  Kind kind = Kind::kWait;
  std::string verb;
  std::chrono::milliseconds duration{0};
  size_t count = 1;
  std::string text;
  std::string nanoapp;
  uint32_t messageType = 0;
  std::vector<uint8_t> payload;
  bool raw = false;  // sent whatever the nanoapp's state
  Expectation expect;
};

struct Scenario {
  std::string file;
  std::vector<Step> steps;
};

}  // namespace sim
}  // namespace kova
