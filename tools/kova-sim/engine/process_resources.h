// ProcessResources: what the calling process holds of the system, read from
// /proc/self and the C library's allocator: its threads, its open file
// descriptors, its resident memory and the heap memory that it has in use.
// The simulated device reads them at the end of a soak's warm-up and at its
// end, and judges whether they stayed flat.
//
// Threads and descriptors must not grow between two quiet moments (the
// caller picks them: no delivery running, every client connected); fewer at
// the end is flat, as a thread that the warm-up left (one that was ending, on
// a busy machine) may be gone. A growth names the new threads. Threads of
// the binder pool are the exception, up to kBinderPoolMaxThreads: the pool
// starts one on demand when its threads are all busy and keeps it, as a
// device's does, so a loaded machine may end a soak with more of them.
// Resident memory may grow without a leak, as the allocator keeps freed
// pages and its arenas' high-water marks move when threads come and go
// (a soak starts and ends hundreds of threads): it counts as flat while it
// grows by at most kRssSlackKiB plus kRssSlackPercent of the warm-up figure.
// The heap in use (glibc's mallinfo2: bytes handed out and not freed) has no
// such noise, only the capacity that long-lived containers keep, so it gets a
// tighter bound, kHeapSlackKiB: a leak of a few kilobytes per fault passes it
// within a soak of a hundred faults.
// The simulated device's own records (what arrived and may still be claimed
// by an expectation) live in the same heap: the caller gives their size
// (recordsKiB, from the records' own accounting of their blocks), and both
// memory figures are judged without it. ReleaseFreeMemory() hands the
// allocator's free pages back to the system first, so that what a record
// released no longer counts as resident.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace engine {

class ProcessResources {
 public:
  static constexpr int64_t kRssSlackKiB = 2048;
  static constexpr int64_t kRssSlackPercent = 5;
  static constexpr int64_t kHeapSlackKiB = 256;
  // The process's binder thread pool: its first thread and the 15 that it
  // starts at most on demand (ABinderProcess_setThreadPoolMaxThreadCount's
  // default), each named "binder:pool".
  static constexpr int kBinderPoolMaxThreads = 16;
  static constexpr char kBinderPoolThreadName[] = "binder:pool";

  struct Figures {
    int threads = -1;                      // entries of /proc/self/task
    std::vector<std::string> threadNames;  // their names (comm), sorted
    int descriptors = -1;                  // entries of /proc/self/fd, less the one that reads it
    int64_t rssKiB = -1;                   // VmRSS of /proc/self/status
    int64_t heapKiB = -1;                  // glibc's mallinfo2 bytes in use; -1 without them
    // Of the heap in use: the simulated device's own records; set by the
    // caller, 0 by Read().
    int64_t recordsKiB = 0;
  };

  ProcessResources() = delete;

  static Figures Read();
  // Makes every thread allocate from one arena (glibc's M_ARENA_MAX): glibc
  // gives each thread that allocates while another does an arena of its
  // own, whose touched pages stay resident, so a binder thread pool that
  // grows with the load would read as resident growth. Call it before any
  // thread starts; nothing where the allocator is not glibc's.
  static void UseOneArena();
  // Returns the allocator's free memory to the system (glibc's malloc_trim;
  // nothing with another allocator).
  static void ReleaseFreeMemory();
  // Whether `now` is flat against `warm`; `judge_memory` false leaves the
  // resident and heap memory out (a sanitizer's allocator keeps freed memory
  // on purpose, and mallinfo2 does not see it). `why` names what grew.
  static bool Flat(const Figures& warm, const Figures& now, bool judge_memory, std::string* why);
  // "threads 12, descriptors 20, resident 10.5 MiB, heap in use 1532 KiB",
  // with ", of which kova-sim's records 120 KiB" when they hold any.
  static std::string Text(const Figures& figures);
};

}  // namespace engine
}  // namespace kova
