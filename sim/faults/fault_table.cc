// The table of armed faults behind libkova_faults.so's interposed calls, and
// the control functions of faults.h.
//
// Every interposed call counts itself and tests one bit of an atomic mask;
// only a call whose bit is set takes the table's lock. The lock is a plain
// pthread mutex with a static initializer, so the table works before any
// constructor of this object has run, and sanitizer runtimes see it as the
// synchronisation that it is. A call made while its own thread decides
// (prctl, the allocator) is never failed, so the decision cannot recurse,
// nor is one made in a ScopedExemption (exemption.h).
#include "sim/faults/fault_table.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "sim/faults/faults.h"

namespace kova {
namespace faults {
namespace {

constexpr const char* kCallNames[kCallCount] = {
    "pthread_create", "socket", "connect",    "epoll_create1", "epoll_ctl", "epoll_wait",
    "recv",           "send",   "eventfd",    "open",          "read",      "lseek",
    "poll",           "close",  "setsockopt", "shutdown",
};

struct ArmedFault {
  Fault fault;
  uint64_t eligibleSeen = 0;
  uint64_t random = 0;
};

std::atomic<uint32_t> armed_mask{0};
std::atomic<uint64_t> call_counts[kCallCount];
std::atomic<uint64_t> injected_counts[kCallCount];
std::atomic<uint32_t> last_epoll_events{0};

pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by table_mutex; owned. Null where nothing is armed.
ArmedFault* table[kCallCount];

__attribute__((tls_model("initial-exec"))) thread_local bool deciding = false;
// The calling thread's live ScopedExemptions.
__attribute__((tls_model("initial-exec"))) thread_local int exemptions = 0;

uint32_t Bit(int call) { return 1u << call; }

class TableLock {
 public:
  TableLock() { pthread_mutex_lock(&table_mutex); }
  ~TableLock() { pthread_mutex_unlock(&table_mutex); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// splitmix64: a fixed sequence per seed.
uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool NameMatches(const Fault& fault, const char* threadName) {
  if (fault.threadNamePrefixes.empty()) return true;
  for (const std::string& prefix : fault.threadNamePrefixes) {
    if (strncmp(threadName, prefix.c_str(), prefix.size()) == 0) return true;
  }
  return false;
}

bool Eligible(const Fault& fault, int fd, const char* path, const char* threadName) {
  if (fault.thread != 0 && fault.thread != gettid()) return false;
  if (fault.fd != -1 && fault.fd != fd) return false;
  if (!fault.pathContains.empty() &&
      (path == nullptr || strstr(path, fault.pathContains.c_str()) == nullptr)) {
    return false;
  }
  return NameMatches(fault, threadName);
}

// REQUIRES: table_mutex held. Whether the eligible call fails.
bool Draw(int call, ArmedFault* armed) {
  const Fault& fault = armed->fault;
  if (armed->eligibleSeen++ < fault.skip) return false;
  if (fault.probability < 1.0) {
    const double draw = static_cast<double>(NextRandom(&armed->random) >> 11) * 0x1.0p-53;
    if (draw >= fault.probability) return false;
  }
  const uint64_t injected = injected_counts[call].fetch_add(1) + 1;
  if (fault.times != Fault::kForever && injected >= static_cast<uint64_t>(fault.times)) {
    armed_mask.fetch_and(~Bit(call));
    delete armed;
    table[call] = nullptr;
  }
  return true;
}

// See kova_faults_decide.
int Decide(int call, int fd, const char* path, long* result) {
  char threadName[17] = {};
  prctl(PR_GET_NAME, threadName, 0, 0, 0);
  const TableLock lock;
  ArmedFault* armed = table[call];
  if (armed == nullptr || !Eligible(armed->fault, fd, path, threadName)) return 0;
  // Copied first: Draw deletes a fault that has run out.
  const int error = armed->fault.error;
  const std::optional<long> value = armed->fault.result;
  if (!Draw(call, armed)) return 0;
  if (!value) return error;
  *result = *value;
  return KOVA_FAULTS_RESULT;
}

}  // namespace

const char* CallName(Call call) { return kCallNames[static_cast<int>(call)]; }

bool ParseCall(std::string_view name, Call* call) {
  for (int i = 0; i < kCallCount; ++i) {
    if (name == kCallNames[i]) {
      *call = static_cast<Call>(i);
      return true;
    }
  }
  return false;
}

bool ParseErrno(std::string_view name, int* error) {
  if (name.empty()) return false;
  if (name.find_first_not_of("0123456789") == std::string_view::npos) {
    if (name.size() > 4) return false;
    *error = std::atoi(std::string(name).c_str());
    return *error > 0;
  }
  for (int candidate = 1; candidate < 4096; ++candidate) {
    const char* candidateName = strerrorname_np(candidate);
    if (candidateName != nullptr && name == candidateName) {
      *error = candidate;
      return true;
    }
  }
  return false;
}

void Arm(Call call, const Fault& fault) {
  const int index = static_cast<int>(call);
  auto armed = std::make_unique<ArmedFault>();
  armed->fault = fault;
  armed->random = fault.seed;
  const TableLock lock;
  delete table[index];
  table[index] = armed.release();
  injected_counts[index] = 0;
  armed_mask.fetch_or(Bit(index));
}

void Disarm(Call call) {
  const int index = static_cast<int>(call);
  const TableLock lock;
  armed_mask.fetch_and(~Bit(index));
  delete table[index];
  table[index] = nullptr;
}

void DisarmAll() {
  for (int i = 0; i < kCallCount; ++i) Disarm(static_cast<Call>(i));
}

uint64_t Injected(Call call) { return injected_counts[static_cast<int>(call)].load(); }

uint64_t Calls(Call call) { return call_counts[static_cast<int>(call)].load(); }

uint32_t LastEpollCtlEvents() { return last_epoll_events.load(); }

pid_t ThisThread() { return gettid(); }

bool Interposing() {
  // Through the dynamic linker like any caller's: it reaches this layer only
  // when the layer comes before the C library.
  const uint64_t before = Calls(Call::kLseek);
  (void)lseek(-1, 0, SEEK_CUR);
  return Calls(Call::kLseek) > before;
}

}  // namespace faults
}  // namespace kova

extern "C" int kova_faults_decide(int call, int fd, const char* path, long* result) {
  using namespace kova::faults;
  call_counts[call].fetch_add(1, std::memory_order_relaxed);
  if ((armed_mask.load(std::memory_order_acquire) & Bit(call)) == 0 || deciding || exemptions > 0) {
    return 0;
  }
  deciding = true;
  const int verdict = Decide(call, fd, path, result);
  deciding = false;
  return verdict;
}

extern "C" void kova_faults_note_epoll_events(uint32_t events) {
  kova::faults::last_epoll_events.store(events);
}

extern "C" void kova_faults_exempt_thread(int delta) { kova::faults::exemptions += delta; }
