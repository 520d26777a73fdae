// kova-sim's command line: what each argument sets, what is refused and why,
// and that the usage lists every option and exit status.
#include "tools/kova-sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace simdevice {
namespace {

using Action = Options::Action;
using std::chrono::milliseconds;

// Feeds command lines to ParseOptions and checks either the options it fills in or the refusal it
// reports. Parse puts the program's name in front, builds the argv array and returns the result,
// the options and the error together, so a test can still look at the options after a refusal.
// Several tests are tables of argument lists with their expected outcome, and the last one
// searches the usage text instead.
struct Parsed {
  bool ok = false;
  Options options;
  OptionError error;
};

Parsed Parse(std::vector<std::string> args) {
  // The parser skips the first entry as the program's name. The insertion has to come before the
  // pointers are taken, because it moves the strings and would leave earlier pointers dangling.
  args.insert(args.begin(), "kova-sim");
  std::vector<char*> argv;
  // The loop variable must be a reference: a pointer into a copy would be dead by the next
  // iteration.
  for (std::string& arg : args) argv.push_back(arg.data());
  Parsed parsed;
  parsed.ok =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), &parsed.options, &parsed.error);
  return parsed;
}

TEST(OptionsTest, DefaultsRunTheDefaultScenarioOnTheHal) {
  const Parsed parsed = Parse({});
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.options.action, Action::kRun);
  EXPECT_EQ(parsed.options.transport, engine::TransportKind::kHal);
  EXPECT_FALSE(parsed.options.json);
  EXPECT_FALSE(parsed.options.quiet);
  EXPECT_FALSE(parsed.options.timeout);
  // Left for OwnPaths to fill in, as are the library and the daemon.
  EXPECT_EQ(parsed.options.scenario, "");
  EXPECT_EQ(parsed.options.library, "");
  EXPECT_EQ(parsed.options.daemon, "");
  EXPECT_EQ(parsed.options.log, "");
}

// The actions: --help, -h and --version stop at once, whatever follows.
TEST(OptionsTest, Actions) {
  // What follows would be refused by itself: --frob is unknown, x is no transport, and a and b are
  // two scenarios. Parsing must therefore end at the action. --check is different, as it may still
  // be followed by a scenario.
  const struct {
    std::vector<std::string> args;
    Action action;
  } cases[] = {
      {{"--help"}, Action::kHelp},           {{"-h"}, Action::kHelp},
      {{"--help", "--frob"}, Action::kHelp}, {{"--json", "-h", "a", "b"}, Action::kHelp},
      {{"--version"}, Action::kVersion},     {{"--version", "--transport", "x"}, Action::kVersion},
      {{"--check"}, Action::kCheck},         {{"--check", "x.scenario"}, Action::kCheck},
      {{"x.scenario"}, Action::kRun},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_TRUE(parsed.ok) << c.args[0] << ": " << parsed.error.reason;
    EXPECT_EQ(parsed.options.action, c.action) << c.args[0];
  }
}

TEST(OptionsTest, Values) {
  const Parsed parsed = Parse({"--transport", "socket", "--json", "--quiet", "--log=-", "--param",
                               "faults=3", "--param=cycles=7", "--timeout", "1.5s", "--library",
                               "/l.so", "--daemon=/d", "x.scenario"});
  ASSERT_TRUE(parsed.ok) << parsed.error.reason;
  const Options& options = parsed.options;
  EXPECT_EQ(options.transport, engine::TransportKind::kSocket);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.log, "-");
  EXPECT_EQ(options.params.at("faults"), "3");
  EXPECT_EQ(options.params.at("cycles"), "7");
  ASSERT_TRUE(options.timeout);
  EXPECT_EQ(*options.timeout, milliseconds(1500));
  EXPECT_EQ(options.library, "/l.so");
  EXPECT_EQ(options.daemon, "/d");
  EXPECT_EQ(options.scenario, "x.scenario");
}

TEST(OptionsTest, Timeouts) {
  // The range runs from above zero to 3600s inclusive, so 3601s is refused. A number and a unit of
  // ms or s are both required: 10, s and 1h all fail. Fractions are kept to the millisecond, as
  // 1.5s gives 1500.
  const struct {
    const char* value;
    long long ms;  // -1: refused
  } cases[] = {
      {"250ms", 250}, {"1s", 1000}, {"1.5s", 1500}, {"3600s", 3600000}, {"0s", -1}, {"0ms", -1},
      {"3601s", -1},  {"10", -1},   {"-1s", -1},    {"s", -1},          {"1h", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    // The value is an argument of its own, so -1s and the empty string are judged as durations,
    // not as an option or a missing argument.
    const Parsed parsed = Parse({"--timeout", c.value});
    if (c.ms < 0) {
      EXPECT_FALSE(parsed.ok) << c.value;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // and the rest of the reason may vary.
      EXPECT_EQ(parsed.error.reason.rfind("--timeout takes a duration", 0), 0u) << c.value;
    } else {
      ASSERT_TRUE(parsed.ok) << c.value << ": " << parsed.error.reason;
      EXPECT_EQ(parsed.options.timeout->count(), c.ms) << c.value;
    }
  }
}

// Each refusal names the option and what it takes, in one line; a pointer
// to --help follows it, never the whole usage.
TEST(OptionsTest, Refusals) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--frob"}, "unknown option --frob"},
      {{"-x"}, "unknown option -x"},
      {{"a.scenario", "b.scenario"}, "one scenario at a time"},
      {{"-", "b.scenario"}, "one scenario at a time"},
      {{"--transport"}, "--transport takes hal or socket"},
      {{"--transport", "usb"}, "--transport takes hal or socket"},
      {{"--param", "faults"}, "--param takes NAME=N"},
      {{"--param", "=3"}, "--param takes NAME=N"},
      {{"--param"}, "--param takes NAME=N"},
      {{"--log"}, "--log takes a path"},
      {{"--log="}, "--log takes a path"},
      {{"--library"}, "--library takes a path"},
      {{"--daemon"}, "--daemon takes a path"},
      // Only the full names: no abbreviation, no cluster of short options, no
      // value for an option that takes none.
      {{"--tran", "hal"}, "unknown option --tran"},
      {{"--tran=hal"}, "unknown option --tran=hal"},
      {{"--tran"}, "unknown option --tran"},
      {{"--l", "x"}, "unknown option --l"},
      {{"--js"}, "unknown option --js"},
      {{"-hx"}, "unknown option -hx"},
      {{"-json"}, "unknown option -json"},
      {{"--json=yes"}, "unknown option --json=yes"},
      {{"--help=x"}, "unknown option --help=x"},
      {{"--", "a.scenario", "b.scenario"}, "one scenario at a time"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.ok) << c.args[0];
    EXPECT_EQ(parsed.error.reason, c.reason) << c.args[0];
  }
  EXPECT_EQ(std::string(HelpPointer()), "Try 'kova-sim --help' for the options.");
}

// A lone "-" is the scenario on standard input, wherever it stands.
TEST(OptionsTest, ADashIsTheScenarioOnStandardInput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, {"--quiet", "-", "--json"}, {"--", "-"}}) {
    const Parsed parsed = Parse(args);
    ASSERT_TRUE(parsed.ok) << parsed.error.reason;
    EXPECT_EQ(parsed.options.scenario, "-");
  }
}

// Every spelling of a value: after '=' (the first one) or as the next
// argument, whatever it starts with; --param repeats, the last value of a
// name wins; options come before or after the scenario.
TEST(OptionsTest, Spellings) {
  const Parsed parsed = Parse({"--log", "--json", "--param=a=b=c", "x.scenario", "--param", "n=1",
                               "--param=n=2", "--capture=-", "--quiet"});
  ASSERT_TRUE(parsed.ok) << parsed.error.reason;
  EXPECT_EQ(parsed.options.log, "--json");
  EXPECT_EQ(parsed.options.params.at("a"), "b=c");
  EXPECT_EQ(parsed.options.params.at("n"), "2");
  EXPECT_EQ(parsed.options.capture, "-");
  EXPECT_TRUE(parsed.options.quiet);
  EXPECT_EQ(parsed.options.scenario, "x.scenario");
}

// "--" ends the options: what follows is the scenario, even when it starts
// with '-', and a --json after it is no option.
TEST(OptionsTest, DoubleDashEndsTheOptions) {
  Parsed parsed = Parse({"--quiet", "--", "-odd.scenario"});
  ASSERT_TRUE(parsed.ok) << parsed.error.reason;
  EXPECT_TRUE(parsed.options.quiet);
  EXPECT_EQ(parsed.options.scenario, "-odd.scenario");
  parsed = Parse({"--", "--json"});
  ASSERT_TRUE(parsed.ok) << parsed.error.reason;
  EXPECT_FALSE(parsed.options.json);
  EXPECT_EQ(parsed.options.scenario, "--json");
  parsed = Parse({"--check", "--"});
  ASSERT_TRUE(parsed.ok) << parsed.error.reason;
  EXPECT_EQ(parsed.options.scenario, "");
}

// The parse starts afresh each time, whatever the last one left behind (a
// refusal in the middle of a cluster, a parse that ended early).
TEST(OptionsTest, ParsesAgainInOneProcess) {
  EXPECT_FALSE(Parse({"-hx", "--quiet"}).ok);
  EXPECT_EQ(Parse({"--help", "--quiet"}).options.action, Action::kHelp);
  const Parsed parsed = Parse({"--quiet", "y.scenario"});
  ASSERT_TRUE(parsed.ok) << parsed.error.reason;
  EXPECT_TRUE(parsed.options.quiet);
  EXPECT_EQ(parsed.options.scenario, "y.scenario");
}

// A refusal is printed as JSON when --json was asked for, even after the
// argument that was refused.
TEST(OptionsTest, JsonIsKnownForARefusal) {
  // The flag has to be found although --frob comes first, so the parser cannot give up on the rest
  // of the line at the first refusal. The last case shows that a refusal does not set the flag by
  // itself.
  EXPECT_TRUE(Parse({"--frob", "--json"}).options.json);
  EXPECT_TRUE(Parse({"--json", "--frob"}).options.json);
  EXPECT_FALSE(Parse({"--frob"}).options.json);
}

TEST(OptionsTest, UsageListsEveryOptionAndExitStatus) {
  const std::string usage = Usage();
  // Exit statuses are matched with the line break and indent before them and a space after, so a
  // digit elsewhere in the text does not count, and the entry for 1 is not satisfied by 130 or
  // 134.
  for (const char* text : {"--transport hal",
                           "--transport socket",
                           "--json",
                           "--quiet",
                           "--param NAME=N",
                           "--log FILE",
                           "--timeout DURATION",
                           "--check",
                           "--library PATH",
                           "--daemon PATH",
                           "-h, --help",
                           "--version",
                           "\n  0 ",
                           "\n  1 ",
                           "\n  2 ",
                           "\n  3 ",
                           "\n  4 ",
                           "\n  130 ",
                           "SIGINT",
                           "143 for SIGTERM",
                           "\n  134 ",
                           "watchdog"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
