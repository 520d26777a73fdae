#include "tools/kova-sim/engine/process_resources.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
// mallinfo2 counts in size_t, where the older mallinfo has int fields that wrap on a large heap.
// Without it HeapKiB() gives -1 and Flat() leaves the heap bound out.
#define KOVA_SIM_HAVE_MALLINFO2 1
#endif

namespace kova {
namespace engine {
namespace {

// Entries of a /proc directory, without . and ..; -1 when it cannot be read.
int CountEntries(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The names of the process's threads, sorted; a thread that ends while
// they are read is left out.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // When the thread has gone, the open or the read fails and getline says so, so no blank name
    // is added for it.
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(dir);
  // Flat() runs std::set_difference over two of these lists, which needs both in the same order.
  std::sort(names.begin(), names.end());
  return names;
}

int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    long long kib = 0;
    // The blank in the format matches the tab and the padding after the colon. Lines of other
    // fields fail on the literal text and the loop goes on.
    if (sscanf(line.c_str(), "VmRSS: %lld kB", &kib) == 1) return kib;
  }
  return -1;
}

int64_t HeapKiB() {
#ifdef KOVA_SIM_HAVE_MALLINFO2
  const struct mallinfo2 info = mallinfo2();
  // All zero: glibc's allocator is not the one in use (a sanitizer's is).
  if (info.arena == 0 && info.uordblks == 0 && info.hblkhd == 0) return -1;
  // Large allocations are mapped on their own and are missing from uordblks, so hblkhd is added:
  // 1048576 bytes in the arenas and 524288 mapped give 1536 KiB.
  return static_cast<int64_t>((info.uordblks + info.hblkhd) / 1024);
#else
  return -1;
#endif
}

int PoolThreads(const std::vector<std::string>& names) {
  return static_cast<int>(
      std::count(names.begin(), names.end(), ProcessResources::kBinderPoolThreadName));
}

// Whether the threads grew from `warm` to `now`, but for binder pool threads
// up to the pool's maximum; `why` says how, naming the new threads.
bool ThreadsGrew(const ProcessResources::Figures& warm, const ProcessResources::Figures& now,
                 std::string* why) {
  const int warm_pool = PoolThreads(warm.threadNames);
  const int now_pool = PoolThreads(now.threadNames);
  const bool pool_grew = now_pool > std::max(warm_pool, ProcessResources::kBinderPoolMaxThreads);
  const int pool_added =
      std::max(0, std::min(now_pool, ProcessResources::kBinderPoolMaxThreads) - warm_pool);
  if (!pool_grew && now.threads - pool_added <= warm.threads) return false;
  std::vector<std::string> added;
  std::set_difference(now.threadNames.begin(), now.threadNames.end(), warm.threadNames.begin(),
                      warm.threadNames.end(), std::back_inserter(added));
  added.erase(std::unique(added.begin(), added.end()), added.end());
  std::string names;
  for (const std::string& name : added) {
    if (name == ProcessResources::kBinderPoolThreadName && !pool_grew) continue;
    names += (names.empty() ? "" : ", ") + name;
  }
  *why = "threads " + std::to_string(warm.threads) + " -> " + std::to_string(now.threads) +
         (names.empty() ? "" : " (new: " + names + ")");
  return true;
}

std::string Mib(int64_t kib) {
  char text[32];
  snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

}  // namespace

ProcessResources::Figures ProcessResources::Read() {
  Figures figures;
  figures.threads = CountEntries("/proc/self/task");
  // A second listing, so a thread that starts or ends in between can make the names disagree with
  // the count. Flat() decides by the count and uses the names only to explain it.
  figures.threadNames = ThreadNames();
  const int descriptors = CountEntries("/proc/self/fd");
  // The listing holds the descriptor that opendir took for it.
  figures.descriptors = descriptors < 0 ? -1 : descriptors - 1;
  figures.rssKiB = ResidentKiB();
  figures.heapKiB = HeapKiB();
  return figures;
}

bool ProcessResources::Flat(const Figures& warm, const Figures& now, bool judge_memory,
                            std::string* why) {
  why->clear();
  auto add = [&](const std::string& text) { *why += (why->empty() ? "" : "; ") + text; };
  if (warm.threads < 0 || now.threads < 0 || warm.descriptors < 0 || now.descriptors < 0 ||
      warm.rssKiB < 0 || now.rssKiB < 0) {
    add("/proc/self could not be read");
    return false;
  }
  std::string grown_threads;
  if (ThreadsGrew(warm, now, &grown_threads)) add(grown_threads);
  if (now.descriptors > warm.descriptors) {
    add("descriptors " + std::to_string(warm.descriptors) + " -> " +
        std::to_string(now.descriptors));
  }
  if (!judge_memory) return why->empty();
  // Both without the device's own records.
  const int64_t records = now.recordsKiB - warm.recordsKiB;
  const int64_t rss_allowed = kRssSlackKiB + warm.rssKiB * kRssSlackPercent / 100;
  const int64_t rss_growth = now.rssKiB - warm.rssKiB - records;
  if (rss_growth > rss_allowed) {
    add("resident memory grew by " + std::to_string(rss_growth) + " KiB (at most " +
        std::to_string(rss_allowed) + " KiB allowed)");
  }
  const int64_t heap_growth = now.heapKiB - warm.heapKiB - records;
  if (warm.heapKiB >= 0 && now.heapKiB >= 0 && heap_growth > kHeapSlackKiB) {
    add("heap in use grew by " + std::to_string(heap_growth) + " KiB (at most " +
        std::to_string(kHeapSlackKiB) + " KiB allowed)");
  }
  return why->empty();
}

std::string ProcessResources::Text(const Figures& figures) {
  std::string text = "threads " + std::to_string(figures.threads) + ", descriptors " +
                     std::to_string(figures.descriptors) + ", resident " + Mib(figures.rssKiB);
  if (figures.heapKiB >= 0) text += ", heap in use " + std::to_string(figures.heapKiB) + " KiB";
  if (figures.recordsKiB > 0) {
    text += ", of which kova-sim's records " + std::to_string(figures.recordsKiB) + " KiB";
  }
  return text;
}

void ProcessResources::UseOneArena() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ProcessResources::ReleaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace engine
}  // namespace kova
