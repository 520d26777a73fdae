#include "tools/kova-sim/own_paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "tools/kova-sim/install_dirs.h"

namespace kova {
namespace simdevice {
namespace {

constexpr const char kLibraryName[] = "libkovananoappclients.so";
constexpr const char kDaemonName[] = "kova-chre-daemon";
constexpr const char kDefaultScenarioName[] = "default.scenario";

// The canonical form of an existing `path`; empty when it cannot be had.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string FromProc() {
  char path[PATH_MAX];
  // readlink() adds no terminating null, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "";
  return std::string(path, static_cast<size_t>(length));
}

// Looks for `name` in each of `directories` (relative to `base`), in order.
OwnPaths::Lookup Look(const std::filesystem::path& base,
                      std::initializer_list<const char*> directories, const char* name,
                      int access_mode) {
  OwnPaths::Lookup lookup;
  // The loop goes on after a match: `candidates` lists every place, while `found` keeps the first.
  for (const char* directory : directories) {
    // Folds "DIR/./name" into "DIR/name" as text alone, so messages show a plain path.
    const std::string candidate = (base / directory / name).lexically_normal().string();
    lookup.candidates.push_back(candidate);
    std::error_code error;
    if (lookup.found.empty() && std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), access_mode) == 0) {
      lookup.found = candidate;
    }
  }
  return lookup;
}

// "A, B or C".
std::string Alternatives(const std::vector<std::string>& candidates) {
  std::string text;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Three candidates read "A, B or C", two read "A or B".
    if (i > 0) text += i + 1 == candidates.size() ? " or " : ", ";
    text += candidates[i];
  }
  return text;
}

// Sets `path` to what `lookup` found unless the command line named it; false
// with `error` saying that `what` is missing, where it was looked for, and
// `hint`.
bool Take(const OwnPaths::Lookup& lookup, const std::string& executable, const char* what,
          const char* hint, std::string* path, std::string* error) {
  // A path from the command line wins and is not checked here.
  if (!path->empty()) return true;
  if (!lookup.found.empty()) {
    *path = lookup.found;
    return true;
  }
  const std::string looked = executable.empty() ? "the path of kova-sim's own executable is unknown"
                                                : "looked for " + Alternatives(lookup.candidates);
  *error = std::string("no ") + what + " (" + looked + "); " + hint;
  return false;
}

}  // namespace

OwnPaths OwnPaths::Find(const char* argv0) {
  std::string executable = FromProc();
  if (executable.empty()) executable = ExecutableFromArgv0(argv0);
  return ForExecutable(executable);
}

std::string OwnPaths::ExecutableFromArgv0(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "";
  const std::string name = argv0;
  if (name.find('/') != std::string::npos) return Canonical(name);
  const char* path = getenv("PATH");
  const std::string directories = path != nullptr ? path : "";
  size_t start = 0;
  // With `<=` an empty last entry counts too: "/bin:" gives "/bin", then "" at start 5, which
  // stands for the current directory. An unset PATH is one such empty entry.
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string directory = directories.substr(start, end - start);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return Canonical(candidate);
    start = end + 1;
  }
  return "";
}

OwnPaths OwnPaths::ForExecutable(const std::string& executable) {
  OwnPaths paths;
  paths.executable_ = executable;
  // The lookups stay without candidates, which is why Take() words its message differently for an
  // unknown executable.
  if (executable.empty()) return paths;
  const std::filesystem::path directory = std::filesystem::path(executable).parent_path();
  paths.library_ = Look(directory, {".", install_dirs::kLibraryFromBin}, kLibraryName, R_OK);
  paths.daemon_ = Look(directory, {".", install_dirs::kDaemonFromBin}, kDaemonName, X_OK);
  paths.default_scenario_ =
      Look(directory, {install_dirs::kBuildScenarios, install_dirs::kScenariosFromBin},
           kDefaultScenarioName, R_OK);
  return paths;
}

bool OwnPaths::Complete(Options* options, std::string* error) const {
  if (!Take(default_scenario_, executable_, "default scenario", "name a scenario",
            &options->scenario, error)) {
    return false;
  }
  if (!Take(library_, executable_, "library", "--library PATH", &options->library, error)) {
    return false;
  }
  if (options->transport != engine::TransportKind::kSocket) return true;
  return Take(daemon_, executable_, "daemon for the socket transport", "--daemon PATH",
              &options->daemon, error);
}

}  // namespace simdevice
}  // namespace kova
