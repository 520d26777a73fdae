// The calling process's threads as the kernel shows them in /proc/self/task:
// how many there are, how many carry a name (the library names its threads,
// e.g. "chre_watchdog", "kova_poller"), and what one of them is doing. Tests
// use them to check that a thread started, ended, or was never left behind.
//
// Plain functions, safe from any thread. A count is -1 when /proc/self/task
// cannot be read; a thread that ends while the directory is read may or may
// not be counted, so compare counts taken at quiet moments or wait (the Wait
// functions are bounded).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kova {
namespace test {

// Threads of this process now.
int ThreadCount();
// Threads of this process whose name (comm, at most 15 characters) is `name`.
int ThreadsNamed(const std::string& name);
// The kernel ID of a thread named `name`, 0 when there is none.
pid_t ThreadNamed(const std::string& name);

// Waits until exactly `count` threads are named `name`.
bool WaitForThreadsNamed(const std::string& name, int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until no more than `count` threads are left (those that are ending).
bool WaitForThreadCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The calling thread's kernel ID.
pid_t ThreadId();
// Whether thread `tid` of this process is asleep (waiting on a lock, a
// condition or a system call), from its state in /proc/self/task/TID/stat.
bool ThreadIsAsleep(pid_t tid);
// The number of the system call that thread `tid` sleeps in (SYS_sendto,
// say), or -1 while it runs, from /proc/self/task/TID/syscall.
long SleepingSyscall(pid_t tid);
// Whether thread `tid` sleeps in a condition variable's wait, one with a
// deadline (`timed`) or one without: in a futex wait on a bit set, as a
// condition wait makes and a mutex's never does. A reader-writer lock's wait
// looks like an untimed one, so ask this only of a thread that takes none
// on its way to the wait in question.
bool InConditionWait(pid_t tid, bool timed);

}  // namespace test
}  // namespace kova
