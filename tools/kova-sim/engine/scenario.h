// A scenario for the simulated device: the timed steps that ScenarioParser
// reads from a text file (sim/scenarios/README.md describes the format) and
// that the simulated device runs in order, some of them repeated. Plain
// values, built once and then only read (safe from any thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace engine {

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
  // kDropped: an atom that the library's reporter logged as dropped.
  // kRefused: an atom that the stats service refused (its own record; the
  // library is not told).
  enum class Subject { kAtom, kHostMessage, kConnection, kDropped, kRefused };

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

// A fault that the simulated device injects into the library's system calls
// through the fault-injection layer (sim/faults/faults.h), on the threads
// where the library's code runs (ScenarioInjection::LibraryThreads).
struct Injection {
  std::string call;                  // the call's C name; "all" with `off`
  bool off = false;                  // disarms the call's fault now instead of arming one
  int error = 0;                     // the errno of a failed call
  double rate = 1.0;                 // the chance that an eligible call fails, in (0, 1]
  int64_t times = -1;                // at most this many failures; -1: no limit
  std::optional<uint64_t> seed;      // the draws' seed; none: the step's line
  std::vector<std::string> threads;  // thread names; empty: all of the library's
};

// One step of a scenario, as ScenarioParser read it and ScenarioRunner runs
// it. `kind` says which command it is; the steps of the stats service, the
// daemon, the HAL and the checks say which action in `stats`, `daemon`,
// `hal` or `check` (the other three keep their first value). Parser and
// runner share these enums; the runner switches over them without a
// default, so a kind or action that it does not handle fails to compile.
struct Step {
  enum class Kind {
    kWait,         // duration
    kSpawn,        // count callers
    kCreate,       // the structural health client (the host's one create())
    kStats,        // stats, with its duration (slow, stall) or on (failing)
    kDisplay,      // text
    kDaemon,       // daemon, with its payload (raw)
    kHal,          // hal, with its duration (slow)
    kHubRestart,   //
    kNanoappSend,  // nanoapp, messageType, payload, raw
    kExpect,       // expect
    kForget,       // the device forgets what no expectation claimed
    kMark,         // resources: the figures at the end of the warm-up
    kCheck,        // check, duration (the window)
    kInject,       // injection, duration (how long the fault stays armed)
    kSettle,       // duration (the bound of the wait)
    kReplay,       // the capture in the file `text`, captureRecords, strict
    kAdvance,      // duration: how far the library's clocks move forward
  };
  // `stats up | absent | declared | slow DURATION | stall DURATION | failing on|off`.
  enum class Stats { kUp, kAbsent, kDeclared, kSlow, kStall, kFailing };
  // `daemon restart | stop | start | corrupted | raw payload=HEX`.
  enum class Daemon { kRestart, kStop, kStart, kCorrupted, kRaw };
  // `hal die | return | slow DURATION`.
  enum class Hal { kDie, kReturn, kSlow };
  // `expect resources flat | atoms accounted | watchdog | idle within DURATION`.
  enum class Check { kResources, kAtoms, kWatchdog, kIdle };

  // Where the step was written.
  std::string file;
  int line = 0;
  std::string source;  // the line as written, without comment and blanks around

  // When set, the step runs this long after the scenario started.
  std::optional<std::chrono::milliseconds> at;

  Kind kind = Kind::kWait;
  Stats stats = Stats::kUp;
  Daemon daemon = Daemon::kRestart;
  Hal hal = Hal::kDie;
  Check check = Check::kResources;
  std::chrono::milliseconds duration{0};
  size_t count = 1;
  std::string text;
  std::string nanoapp;
  uint32_t messageType = 0;
  std::vector<uint8_t> payload;
  bool raw = false;  // sent whatever the nanoapp's state
  bool on = false;   // stats failing on | off
  Expectation expect;
  Injection injection;
  // kReplay: the capture's message and display lines when the scenario was
  // read (the step reads the file `text` again as it plays it), and whether
  // a message of the library's that did not come fails the step.
  uint64_t captureRecords = 0;
  bool strict = false;
};

struct Scenario {
  // One item of a block: a step (`index` into steps) or a nested block
  // (`index` into blocks).
  struct Item {
    bool isBlock = false;
    size_t index = 0;
  };
  // A repeat block: its items run `count` times.
  struct Block {
    uint64_t count = 1;
    std::vector<Item> items;
    int line = 0;  // of its `repeat` line; 0 for the whole file
  };

  std::string file;
  // The transport that the steps were read for and run on: the run's own
  // (--transport), else the one that the scenario names, else the HAL.
  TransportKind transport = TransportKind::kHal;
  // The line `transport hal | socket` (0: the scenario names none).
  int transportLine = 0;
  // Every step once, in the order in which it was written.
  std::vector<Step> steps;
  // How the steps run: blocks[0] is the whole file, run once. With no
  // blocks, the steps run once each, in order.
  std::vector<Block> blocks;
  // The parameters' values (`param` lines, with the overrides applied).
  std::map<std::string, uint64_t> parameters;
  // Whether a step expects the HAL watchdog to end the run.
  bool expectsWatchdog = false;
  // Whether a step injects faults (an `inject` line).
  bool injectsFaults = false;

  // Calls `visit` for each step as it runs, in order, with its pass: "" out
  // of repeat blocks, "repeat 37/100" in one, "repeat 2/3, 37/100" in a
  // nested one (outermost first).
  void Walk(const std::function<void(const Step& step, const std::string& pass)>& visit) const;
};

}  // namespace engine
}  // namespace kova
