// Fault injection at the system calls that the library makes: a test (or the
// simulated device) arms "the next pthread_create fails with EAGAIN" or
// "read on this descriptor fails with ENODEV", runs the code, and checks
// what it did.
//
// The layer is a shared object, libkova_faults.so, that defines the calls
// below itself and forwards them to the C library; a program that links it
// (before libc, as the linker orders it) sees every such call go through it,
// also the ones made inside other shared libraries (std::thread's
// pthread_create in libstdc++, connect in libcutils). Sanitizer runtimes
// interpose the same calls from the executable and reach this layer as "the
// next definition", so the layer sits under them and works in ASan and TSan
// builds alike. Nothing armed, every call goes straight to the C library at
// the cost of one atomic load.
//
// An armed fault fails the calls that it is eligible for (by thread, thread
// name, descriptor or path), after letting `skip` of them through, `times`
// times or until disarmed, each with `probability`. A failed call returns
// what the C library returns for that error (-1 with errno; pthread_create
// returns the error) and does nothing else, except close, which releases
// the descriptor first as Linux always does. A fault with a `result` makes
// the call return that value instead of failing (a send that reports 0
// bytes, or fewer than it was given), again without calling the C library.
//
// Safe to use from any thread. The control functions are for test code and
// the simulated device only; the library never calls them. A simulated
// peer's own calls on a thread of the library are exempted with
// ScopedExemption (exemption.h).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {
namespace faults {

// The calls that can be made to fail.
enum class Call : int {
  kPthreadCreate,
  kSocket,
  kConnect,
  kEpollCreate1,
  kEpollCtl,
  kEpollWait,
  kRecv,
  kSend,
  kEventfd,
  kOpen,
  kRead,
  kLseek,
  kPoll,
  kClose,
  kSetsockopt,
  kShutdown,
};
inline constexpr int kCallCount = 16;

// The call's C name ("pthread_create", "epoll_wait", ...).
const char* CallName(Call call);
// The call with that C name; false when there is none.
bool ParseCall(std::string_view name, Call* call);
// The errno with that symbolic name ("EAGAIN", "ENODEV", ...), or with that
// number; false when there is none.
bool ParseErrno(std::string_view name, int* error);

struct Fault {
  static constexpr int64_t kForever = -1;

  // The error of a failed call.
  int error = EIO;
  // When set, an injected call does not fail: it returns this value, leaves
  // errno as it was and does nothing else (close still releases the
  // descriptor; pthread_create returns it as its error number, so 0 would
  // claim a thread that never started). For the calls that return a count:
  // send returning 0, or fewer bytes than it was given, without sending any.
  // `error` is then unused.
  std::optional<long> result;
  // Eligible calls let through before the first failure.
  uint64_t skip = 0;
  // Failures to inject, then the fault disarms itself; kForever: until
  // disarmed.
  int64_t times = 1;
  // The chance that an eligible call (past `skip`) fails; the draws come
  // from a generator seeded with `seed`, so a run can be repeated.
  double probability = 1.0;
  uint64_t seed = 1;

  // Which calls are eligible; every filter that is set must hold.
  // Only calls on this kernel thread (gettid); 0: any thread.
  pid_t thread = 0;
  // Only calls on threads whose name starts with one of these; empty: any.
  std::vector<std::string> threadNamePrefixes;
  // Only calls on this descriptor (calls that take one); -1: any.
  int fd = -1;
  // open only: only paths that contain this; empty: any.
  std::string pathContains;
};

// Arms `fault` for `call`, replacing what was armed for it.
void Arm(Call call, const Fault& fault);
void Disarm(Call call);
void DisarmAll();
// Failures injected into `call` since it was last armed.
uint64_t Injected(Call call);
// Calls of `call` seen by the layer since the process started.
uint64_t Calls(Call call);
// The event mask of the latest epoll_ctl call that added or modified a
// descriptor; 0 before there was one.
uint32_t LastEpollCtlEvents();

// True when this process's calls really go through the layer (it was linked
// before the C library); a test that relies on it asserts this first.
bool Interposing();

// The calling thread's kernel ID.
pid_t ThisThread();

// Arms a fault for its scope.
class ScopedFault {
 public:
  ScopedFault(Call call, const Fault& fault) : call_(call) { Arm(call, fault); }
  ~ScopedFault() { Disarm(call_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  const Call call_;
};

}  // namespace faults
}  // namespace kova
