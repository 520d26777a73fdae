/*
 * Answers questions about the process's threads by reading /proc/self/task afresh on each call, so
 * a result is a snapshot that may be stale when it returns. Counts and name lookups walk the
 * directory through ForEachThread, and the two waits poll those counts. The remaining functions
 * take a thread ID and read that thread's own files.
 */
#include "tests/support/threads.h"

#include <dirent.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/wait.h"

namespace kova {
namespace test {
namespace {

constexpr char kTasks[] = "/proc/self/task";

// Calls `visit` with the ID (as text) of every thread; false when the
// directory cannot be read.
template <class Visit>
bool ForEachThread(Visit visit) {
  DIR* tasks = opendir(kTasks);
  if (tasks == nullptr) return false;
  while (const dirent* entry = readdir(tasks)) {
    // Skips the "." and ".." entries, which are not threads.
    if (entry->d_name[0] != '.') visit(entry->d_name);
  }
  closedir(tasks);
  return true;
}

std::string TaskFile(pid_t tid, const char* file) {
  return std::string(kTasks) + "/" + std::to_string(tid) + "/" + file;
}

}  // namespace

int ThreadCount() {
  int count = 0;
  return ForEachThread([&](const char*) { ++count; }) ? count : -1;
}

int ThreadsNamed(const std::string& name) {
  int count = 0;
  const bool read = ForEachThread([&](const char* tid) {
    std::ifstream comm(std::string(kTasks) + "/" + tid + "/comm");
    std::string thread_name;
    // A thread that ends during the walk has no readable name any more and is simply not counted.
    if (std::getline(comm, thread_name) && thread_name == name) ++count;
  });
  return read ? count : -1;
}

pid_t ThreadNamed(const std::string& name) {
  pid_t found = 0;
  ForEachThread([&](const char* tid) {
    std::ifstream comm(std::string(kTasks) + "/" + tid + "/comm");
    std::string thread_name;
    // The walk cannot be stopped early, so the check for 0 keeps the first match.
    if (found == 0 && std::getline(comm, thread_name) && thread_name == name) {
      found = static_cast<pid_t>(std::strtol(tid, nullptr, 10));
    }
  });
  return found;
}

bool WaitForThreadsNamed(const std::string& name, int count, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return ThreadsNamed(name) == count; }, timeout);
}

bool WaitForThreadCount(int count, std::chrono::milliseconds timeout) {
  return WaitUntil([count] { return ThreadCount() <= count; }, timeout);
}

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool ThreadIsAsleep(pid_t tid) {
  std::ifstream stat(TaskFile(tid, "stat"));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses.
  const size_t name_end = text.rfind(')');
  // The state stands two characters after the last parenthesis: in "12 (a) b) S" that is index 8,
  // and the state is at 10. A thread that has ended gives no text and counts as not asleep.
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return false;
  const char state = text[name_end + 2];
  return state == 'S' || state == 'D';
}

long SleepingSyscall(pid_t tid) {
  std::ifstream file(TaskFile(tid, "syscall"));
  std::string first;
  // The kernel writes "running" in place of a number, and -1 for a thread that is blocked outside
  // a system call.
  if (!(file >> first) || first == "running") return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

bool InConditionWait(pid_t tid, bool timed) {
  // The call's number, then its arguments: address, operation, value and
  // time-out (a null one waits without a deadline).
  std::ifstream file(TaskFile(tid, "syscall"));
  long number = -1;
  std::string address, operation, value, timeout;
  // For a running thread the first word is not a number, so the extraction fails and the answer is
  // false.
  if (!(file >> number >> address >> operation >> value >> timeout) || number != SYS_futex) {
    return false;
  }
  // The mask strips the private and clock flags: 0x189 becomes 9, which is FUTEX_WAIT_BITSET.
  const unsigned long command = std::strtoul(operation.c_str(), nullptr, 16) & FUTEX_CMD_MASK;
  const bool has_timeout = std::strtoul(timeout.c_str(), nullptr, 16) != 0;
  return command == FUTEX_WAIT_BITSET && has_timeout == timed;
}

}  // namespace test
}  // namespace kova
