// kova-sim's own files: found from its executable's directory, in the build
// directory's layout first and an installed prefix's second; what the
// command line names wins; a missing file is refused with where it was
// looked for.
#include "tools/kova-sim/own_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/kova-sim/install_dirs.h"

namespace kova {
namespace simdevice {
namespace {

namespace fs = std::filesystem;

// A temporary directory, removed with everything in it.
class OwnPathsTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so `dir` has to be a writable array and not a
  // pointer to the literal.
  void SetUp() override {
    char dir[] = "/tmp/kova-own-paths-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Canonical, since the tests compare paths as strings and ExecutableFromArgv0 is expected to
    // return one with its symlinks resolved. Were /tmp itself a link, an uncanonical root would
    // make equal files look different.
    root_ = fs::canonical(dir);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing, so a cleanup
    // that fails doesn't fail the test.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Creates the file `relative` (with its directories), executable or not.
  std::string Make(const std::string& relative, bool executable = false) {
    // Normalized as text: "prefix/bin/../x" becomes "prefix/x". The path then needs no
    // intermediate directory to exist, and it matches what Path() gives for the same argument.
    const fs::path path = (root_ / relative).lexically_normal();
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is written out before
    // its mode changes.
    std::ofstream(path) << "x\n";
    // An explicit chmod sets the mode whatever the umask is; the daemon's tests depend on the
    // execute bits.
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path.string();
  }
  // The string that Make() would return for `relative`, without creating anything, so it can also
  // name files that must be absent.
  std::string Path(const std::string& relative) const {
    return (root_ / relative).lexically_normal().string();
  }

  fs::path root_;
};

// Where each file is in a layout; "" when the layout lacks it.
struct Layout {
  const char* name;
  std::string library;
  std::string daemon;
  std::string scenario;
};

// A file's path under root_ in the installed layout. `from_bin` is relative to the bin directory
// that holds kova-sim, so the result may need the normalizing that Make() and Path() do.
std::string InPrefix(const char* from_bin, const char* name) {
  return std::string("prefix/bin/") + from_bin + "/" + name;
}

TEST_F(OwnPathsTest, FindsEachFileInTheBuildDirectoryThenInThePrefix) {
  const std::string build_scenario =
      std::string("prefix/bin/") + install_dirs::kBuildScenarios + "/default.scenario";
  const std::string library = InPrefix(install_dirs::kLibraryFromBin, "libkovananoappclients.so");
  const std::string daemon = InPrefix(install_dirs::kDaemonFromBin, "kova-chre-daemon");
  const std::string scenario = InPrefix(install_dirs::kScenariosFromBin, "default.scenario");
  // The last layout has none of the files: nothing is found there, yet the candidates must still
  // be listed.
  const Layout layouts[] = {
      {"build directory", "prefix/bin/libkovananoappclients.so", "prefix/bin/kova-chre-daemon",
       build_scenario},
      {"installed prefix", library, daemon, scenario},
      {"nothing", "", "", ""},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Each layout starts from an empty prefix. Files left by the build layout would otherwise be
    // found first in the installed one.
    fs::remove_all(root_ / "prefix");
    const std::string executable = Make("prefix/bin/kova-sim", true);
    for (const std::string* file : {&layout.library, &layout.scenario}) {
      if (!file->empty()) Make(*file);
    }
    // Made apart from the other two because the daemon counts as found only when it is executable,
    // while the library and the scenario are found with mode 0644.
    if (!layout.daemon.empty()) Make(layout.daemon, true);
    const OwnPaths paths = OwnPaths::ForExecutable(executable);
    EXPECT_EQ(paths.library().found, layout.library.empty() ? "" : Path(layout.library));
    EXPECT_EQ(paths.daemon().found, layout.daemon.empty() ? "" : Path(layout.daemon));
    EXPECT_EQ(paths.defaultScenario().found, layout.scenario.empty() ? "" : Path(layout.scenario));
    // The candidates are the same in every layout, the build's first.
    EXPECT_EQ(
        paths.library().candidates,
        (std::vector<std::string>{Path("prefix/bin/libkovananoappclients.so"), Path(library)}));
    EXPECT_EQ(paths.daemon().candidates,
              (std::vector<std::string>{Path("prefix/bin/kova-chre-daemon"), Path(daemon)}));
    EXPECT_EQ(paths.defaultScenario().candidates,
              (std::vector<std::string>{Path(build_scenario), Path(scenario)}));
  }
}

// Both copies exist, the installed one created first, so only the order of the candidates can make
// the build's win.
TEST_F(OwnPathsTest, TheBuildDirectoryWinsOverThePrefix) {
  const std::string executable = Make("prefix/bin/kova-sim", true);
  Make(InPrefix(install_dirs::kLibraryFromBin, "libkovananoappclients.so"));
  Make("prefix/bin/libkovananoappclients.so");
  EXPECT_EQ(OwnPaths::ForExecutable(executable).library().found,
            Path("prefix/bin/libkovananoappclients.so"));
}

// The build's daemon exists with mode 0644. The search has to pass over it and go on to the
// installed one, rather than stop at the first name that matches.
TEST_F(OwnPathsTest, ADaemonThatCannotRunIsNotFound) {
  const std::string executable = Make("prefix/bin/kova-sim", true);
  Make("prefix/bin/kova-chre-daemon", false);
  const std::string daemon = Make(InPrefix(install_dirs::kDaemonFromBin, "kova-chre-daemon"), true);
  EXPECT_EQ(OwnPaths::ForExecutable(executable).daemon().found, daemon);
}

// Without an executable there is no directory to start from, so the candidate list itself is
// empty, rather than holding paths relative to the working directory.
TEST_F(OwnPathsTest, AnUnknownExecutableFindsNothing) {
  const OwnPaths paths = OwnPaths::ForExecutable("");
  EXPECT_TRUE(paths.library().candidates.empty());
  EXPECT_EQ(paths.library().found, "");
  EXPECT_EQ(paths.defaultScenario().found, "");
}

TEST_F(OwnPathsTest, CompleteFillsInOnlyWhatTheCommandLineLeftOut) {
  const std::string executable = Make("build/kova-sim", true);
  const std::string library = Make("build/libkovananoappclients.so");
  const std::string daemon = Make("build/kova-chre-daemon", true);
  const std::string scenario =
      Make(std::string("build/") + install_dirs::kBuildScenarios + "/default.scenario");
  const OwnPaths paths = OwnPaths::ForExecutable(executable);

  Options defaults;
  // The socket transport is the one that needs a daemon; over HAL a missing one is no error, as
  // the refusal cases below show.
  defaults.transport = engine::TransportKind::kSocket;
  std::string error;
  ASSERT_TRUE(paths.Complete(&defaults, &error)) << error;
  EXPECT_EQ(defaults.library, library);
  EXPECT_EQ(defaults.daemon, daemon);
  EXPECT_EQ(defaults.scenario, scenario);

  // All three are named, and the build directory's files are still there to be found. The values
  // must come back unchanged, the relative scenario path included, and nothing here creates the
  // files they name.
  Options named;
  named.library = "/elsewhere/lib.so";
  named.daemon = "/elsewhere/daemon";
  named.scenario = "mine.scenario";
  ASSERT_TRUE(paths.Complete(&named, &error)) << error;
  EXPECT_EQ(named.library, "/elsewhere/lib.so");
  EXPECT_EQ(named.daemon, "/elsewhere/daemon");
  EXPECT_EQ(named.scenario, "mine.scenario");
}

// What is missing, on which transport, and what kova-sim says then.
struct Missing {
  // A bare file name: it is compared with the last component of each path, so "default.scenario"
  // also matches inside its scenario directory.
  const char* file;  // removed from the build directory
  engine::TransportKind transport;
  bool completes;
  // How the message starts; the paths that follow differ from run to run. "" when Complete()
  // succeeds.
  const char* says;
};

TEST_F(OwnPathsTest, AMissingFileIsRefusedWithWhereItWasLookedFor) {
  const Missing cases[] = {
      {"default.scenario", engine::TransportKind::kHal, false, "no default scenario (looked for "},
      {"libkovananoappclients.so", engine::TransportKind::kHal, false, "no library (looked for "},
      {"kova-chre-daemon", engine::TransportKind::kSocket, false,
       "no daemon for the socket transport (looked for "},
      // The HAL transport starts no daemon.
      {"kova-chre-daemon", engine::TransportKind::kHal, true, ""},
  };
  for (const Missing& missing : cases) {
    SCOPED_TRACE(missing.file);
    fs::remove_all(root_ / "build");
    const std::string executable = Make("build/kova-sim", true);
    const std::string files[] = {"libkovananoappclients.so", "kova-chre-daemon",
                                 std::string(install_dirs::kBuildScenarios) + "/default.scenario"};
    for (const std::string& file : files) {
      // Everything but the missing file is created, so the refusal can only be about that one. All
      // are made executable, which the daemon needs and the others don't mind.
      if (fs::path(file).filename() != missing.file) Make("build/" + file, true);
    }
    Options options;
    options.transport = missing.transport;
    std::string said;
    const bool completed = OwnPaths::ForExecutable(executable).Complete(&options, &said);
    EXPECT_EQ(completed, missing.completes);
    if (missing.completes) {
      EXPECT_EQ(said, "");
      continue;
    }
    // rfind from position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(said.rfind(missing.says, 0), 0u) << said;
    // Both places, the build directory's first.
    const size_t build = said.find(Path("build/"));
    EXPECT_NE(build, std::string::npos) << said;
    // Searching from the build path onwards proves the order: a second place has to follow it.
    EXPECT_NE(said.find(" or ", build), std::string::npos) << said;
  }
}

TEST_F(OwnPathsTest, Argv0IsAPathOrANameOnPath) {
  const std::string executable = Make("bin/kova-sim", true);
  // The link is to the directory, not to the file, so the expected result needs links resolved
  // anywhere in the path.
  fs::create_directory_symlink(root_ / "bin", root_ / "link");
  EXPECT_EQ(OwnPaths::ExecutableFromArgv0(Path("link/kova-sim").c_str()), executable);

  const char* saved = getenv("PATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string path = saved != nullptr ? saved : "";
  // The first entry doesn't exist, so the lookup has to continue to the second, which again goes
  // through the link.
  setenv("PATH", (Path("nowhere") + ":" + Path("link")).c_str(), 1);
  EXPECT_EQ(OwnPaths::ExecutableFromArgv0("kova-sim"), executable);
  EXPECT_EQ(OwnPaths::ExecutableFromArgv0("kova-nothing"), "");
  // The checks above are EXPECTs, which don't leave the test when they fail, so the saved value is
  // put back either way before other tests run.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(OwnPaths::ExecutableFromArgv0(""), "");
  EXPECT_EQ(OwnPaths::ExecutableFromArgv0(nullptr), "");
}

TEST_F(OwnPathsTest, FindTakesTheRunningExecutable) {
  // With no argv[0] to go by, the path must come from the process itself; on Linux /proc/self/exe
  // links to the running binary, here this test's own.
  EXPECT_EQ(OwnPaths::Find(nullptr).executable(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace simdevice
}  // namespace kova
