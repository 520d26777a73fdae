/*
 * Reads an `inject` line into a step's Injection, either to arm a fault on a system call for a
 * time or to disarm it. Parse separates the two forms and checks the call's name; ParseArm then
 * takes the duration off the end and reads the key=value arguments between. Names of calls,
 * threads and errnos are checked while the line is read, so a misspelt one is refused instead of
 * giving a fault that never hits.
 */
#include "tools/kova-sim/engine/scenario_injection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {
namespace {

constexpr const char* kUsage =
    "usage: inject CALL errno=E rate=R [times=N] [seed=N] [threads=NAME,...] for DURATION | "
    "inject CALL off | inject all off";
constexpr const char* kArguments = "errno, rate, times, seed, threads";

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string CallOf(const std::string& word) {
  const std::vector<std::string>& calls = ScenarioInjection::Calls();
  if (std::find(calls.begin(), calls.end(), word) == calls.end()) {
    throw ScenarioRefusal{"inject: '" + word +
                          "' is not a call that faults can hit (calls: " + Joined(calls) + ")"};
  }
  return word;
}

// A decimal number in (0, 1]: "0.05", "1", "1.0".
double RateOf(const std::string& text) {
  // Tested before strtod, which would also accept forms such as "1e-3" or "inf".
  const bool decimal = !text.empty() &&
                       text.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
  char* end = nullptr;
  const double rate = decimal ? strtod(text.c_str(), &end) : 0;
  // The order matters: `end` is still null when the text is not decimal, and the first test then
  // keeps it from being read. "0.0" and "1.5" are numbers but fall outside the range.
  if (!decimal || *end != '\0' || !(rate > 0 && rate <= 1)) {
    throw ScenarioRefusal{"rate=" + text +
                          " is not a probability above 0 and at most 1 (e.g. 0.05)"};
  }
  return rate;
}

// Splits at commas: in "kova_poller,binder:pool" the first comma is at 11, so the next name starts
// at 12 and runs to the end. A doubled or trailing comma yields an empty name, which is refused as
// unknown.
std::vector<std::string> ThreadsOf(const std::string& text) {
  const std::vector<std::string>& known = ScenarioInjection::LibraryThreads();
  std::vector<std::string> threads;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw ScenarioRefusal{"threads: '" + name +
                            "' is not a thread of the library (threads: " + Joined(known) + ")"};
    }
    if (std::find(threads.begin(), threads.end(), name) != threads.end()) {
      throw ScenarioRefusal{"threads: " + name + " is named twice"};
    }
    threads.push_back(name);
    if (comma == std::string::npos) return threads;
    start = comma + 1;
  }
}

void ParseArm(const std::vector<std::string>& words, Step* step) {
  Injection& injection = step->injection;
  // The size test comes first, so indexing from the end stays in range. `inject read for 5s`
  // passes here and is refused below for its missing errno and rate.
  if (words.size() < 4 || words[words.size() - 2] != "for") {
    throw ScenarioRefusal{"inject " + injection.call + " ends with 'for DURATION' (" + kUsage +
                          ")"};
  }
  step->duration = ScenarioWords::Duration(words.back());
  if (step->duration.count() == 0) {
    throw ScenarioRefusal{"inject " + injection.call + " for 0ms would never fail a call"};
  }
  // Drops `for DURATION`, which is not key=value; reading then starts at index 2, after `inject`
  // and the call.
  const std::vector<std::string> arguments(words.begin(), words.end() - 2);
  const std::string what = "inject " + injection.call;
  ScenarioArguments args(arguments, 2, what);
  const auto error = args.Take("errno");
  const auto rate = args.Take("rate");
  if (!error || !rate) throw ScenarioRefusal{what + " needs errno=E and rate=R (" + kUsage + ")"};
  injection.error = ScenarioInjection::ErrnoOf(*error);
  if (injection.error == 0) {
    throw ScenarioRefusal{"errno=" + *error + " is not a symbolic errno (e.g. EAGAIN, ECONNRESET)"};
  }
  injection.rate = RateOf(*rate);
  if (const auto times = args.Take("times")) {
    // An unsigned value cannot collide with the -1 that means no limit.
    injection.times = ScenarioWords::IntegerOf<uint32_t>("times", *times);
    if (injection.times == 0) throw ScenarioRefusal{"times=0 would never fail a call"};
  }
  if (const auto seed = args.Take("seed")) {
    injection.seed = ScenarioWords::IntegerOf<uint64_t>("seed", *seed);
  }
  if (const auto threads = args.Take("threads")) injection.threads = ThreadsOf(*threads);
  args.CheckAllTaken(what, kArguments);
}

}  // namespace

const std::vector<std::string>& ScenarioInjection::Calls() {
  static const std::vector<std::string> calls = {
      "pthread_create", "socket", "connect",    "epoll_create1", "epoll_ctl", "epoll_wait",
      "recv",           "send",   "eventfd",    "open",          "read",      "lseek",
      "poll",           "close",  "setsockopt", "shutdown",
  };
  return calls;
}

// ThreadsOf splits at commas, so a name in this list must not contain one.
const std::vector<std::string>& ScenarioInjection::LibraryThreads() {
  static const std::vector<std::string> threads = {
      "chre_socket_rx", "chre_watchdog",   "chre_hal_connect", "kova_display", "kova_poller",
      "kova_motion_en", "kova_disconnect", "KovaReporter",     "binder:pool",  "host:call",
  };
  return threads;
}

// Searches by number, since the library call only maps numbers to names; it returns null for a
// number without one. Each number has one name, so an alias such as EWOULDBLOCK, which shares
// EAGAIN's number on Linux, is not found. The search starts at 1, which leaves 0 free to mean
// unknown.
int ScenarioInjection::ErrnoOf(const std::string& name) {
  if (name.size() < 2 || name[0] != 'E') return 0;
  for (int error = 1; error < 4096; ++error) {
    const char* candidate = strerrorname_np(error);
    if (candidate != nullptr && name == candidate) return error;
  }
  return 0;
}

void ScenarioInjection::Parse(const std::vector<std::string>& words, Step* step) {
  step->kind = Step::Kind::kInject;
  if (words.size() < 3) throw ScenarioRefusal{kUsage};
  Injection& injection = step->injection;
  if (words.size() == 3 && words[2] == "off") {
    // `all` is allowed past CallOf only here, as it is not in the list of calls.
    injection.call = words[1] == "all" ? words[1] : CallOf(words[1]);
    injection.off = true;
    return;
  }
  if (words[1] == "all")
    throw ScenarioRefusal{"inject all takes only 'off' (" + std::string(kUsage) + ")"};
  // Set before ParseArm, which names the call in its refusals.
  injection.call = CallOf(words[1]);
  ParseArm(words, step);
}

}  // namespace engine
}  // namespace kova
