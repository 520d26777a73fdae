// Helpers shared by the benchmarks that run the library's clients: statistics
// of samples, the clock, flags of their own beside Google Benchmark's, and
// re-running the program itself as a child process (HubMux and KovaReporter
// are process-wide, so each transport gets a process of its own).
//
// Header-only; every function is safe from any thread unless it says so.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace bench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  if (values.size() % 2 == 1) return values[middle];
  const double upper = values[middle];
  return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

// The sample below which `fraction` of the samples lie (nearest rank).
inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const size_t index = std::min(values.size() - 1,
                                static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + index, values.end());
  return values[index];
}

// Takes "--NAME=VALUE" (or "--NAME" alone, value "") out of argv; true when
// it was there. The last occurrence wins.
inline bool TakeFlag(int* argc, char** argv, const char* name, std::string* value) {
  const std::string prefix = std::string("--") + name;
  bool found = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg == prefix) {
      found = true;
      if (value != nullptr) value->clear();
      continue;
    }
    if (arg.compare(0, prefix.size() + 1, prefix + "=") == 0) {
      found = true;
      if (value != nullptr) *value = arg.substr(prefix.size() + 1);
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return found;
}

inline bool HasFlag(int argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == prefix || arg.compare(0, prefix.size() + 1, prefix + "=") == 0) return true;
  }
  return false;
}

// Starts this program again with `args` (argv[0] is supplied), its standard
// output and standard error sent to the given files when their paths are not
// empty (else shared). Returns the child's pid, or -1.
inline pid_t StartSelf(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                       const std::string& stderrPath = "") {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child != 0) return child;
  if (!stdoutPath.empty() && freopen(stdoutPath.c_str(), "w", stdout) == nullptr) _exit(127);
  if (!stderrPath.empty() && freopen(stderrPath.c_str(), "w", stderr) == nullptr) _exit(127);
  std::vector<std::string> all = {"/proc/self/exe"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : all) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  execv("/proc/self/exe", pointers.data());
  _exit(127);
}

// Waits for a child; its exit status, 128 + the signal that ended it, or -1.
inline int WaitChild(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// StartSelf, then WaitChild; only standard error may be redirected.
inline int RunSelf(const std::vector<std::string>& args, const std::string& stderrPath = "") {
  return WaitChild(StartSelf(args, "", stderrPath));
}

inline const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace bench
}  // namespace kova
