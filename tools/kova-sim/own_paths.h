// OwnPaths: where kova-sim finds its own files when the command line names
// none: the library that it loads, the daemon program of the socket
// transport and the default scenario. Each is looked for relative to the
// directory DIR of kova-sim's executable, the first that exists winning:
//
//   file              1. build directory     2. installed prefix (DIR = PREFIX/bin)
//   library           DIR/libkovananoappclients.so
//                                            PREFIX/lib/libkovananoappclients.so
//   daemon            DIR/kova-chre-daemon   PREFIX/libexec/kovananoappclients/kova-chre-daemon
//   default scenario  DIR/scenarios/default.scenario (the build's link to sim/scenarios)
//                                            PREFIX/share/kovananoappclients/scenarios/default.scenario
//
// (the prefix's directories are those that the build installs to,
// tools/kova-sim/install_dirs.h.in).
//
// Find() reads the executable's path from /proc/self/exe (from argv[0]
// where /proc is not mounted). It must run first thing in main(), before the
// process enters its private mount namespace: from then on /proc/self/exe
// names the executable as the mount namespace that the process left sees
// it, which in a chroot is the machine's path and not one of this process.
// Starts no thread and changes nothing.
//
// Plain values, made once on the main thread and read there.
#pragma once

#include <string>
#include <vector>

#include "tools/kova-sim/options.h"

namespace kova {
namespace simdevice {

class OwnPaths {
 public:
  // One file: where it was looked for, in order, and the first of those
  // that exists (empty when none does).
  struct Lookup {
    std::vector<std::string> candidates;
    std::string found;
  };

  // The paths of the running kova-sim; see above.
  static OwnPaths Find(const char* argv0);
  // The paths of an executable at `executable` (absolute, without symbolic
  // links; empty when unknown: nothing is found then).
  static OwnPaths ForExecutable(const std::string& executable);
  // The executable that argv[0] names, as Find() takes it where /proc is
  // not mounted: the path itself when it holds a slash, else the first
  // executable of that name on PATH, as the shell found it; canonical, or
  // empty when there is none.
  static std::string ExecutableFromArgv0(const char* argv0);

  // Fills in what `options` did not name: the library, the default scenario
  // and, for the socket transport, the daemon. False with `error` saying
  // what is missing and where it was looked for (kova-sim then exits with
  // status 2).
  bool Complete(Options* options, std::string* error) const;

  const std::string& executable() const { return executable_; }
  const Lookup& library() const { return library_; }
  const Lookup& daemon() const { return daemon_; }
  const Lookup& defaultScenario() const { return default_scenario_; }

 private:
  std::string executable_;
  Lookup library_;
  Lookup daemon_;
  Lookup default_scenario_;
};

}  // namespace simdevice
}  // namespace kova
