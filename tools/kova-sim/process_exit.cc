#include "tools/kova-sim/process_exit.h"

#include <unistd.h>

#include <cstdio>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KOVA_SIM_LEAK_CHECK 1
#endif
#if __has_feature(thread_sanitizer)
#define KOVA_SIM_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KOVA_SIM_LEAK_CHECK 1
#endif

#ifdef KOVA_SIM_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Present in coverage builds only.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

#ifdef KOVA_SIM_THREAD_SANITIZER
// A data race fails the run at once (options in TSAN_OPTIONS still override
// this default).
extern "C" const char* __tsan_default_options() { return "halt_on_error=1"; }

// At _exit ThreadSanitizer reports every thread that has finished but whose
// handle was never joined. The library's HAL client keeps the handle of its
// finished background-connection thread until its destructor, which runs
// only among the static destructors at exit, and the library has no stop
// call; kova-sim ends before them on purpose (process_exit.h). That one
// thread is therefore not a leak. Nor is the motion client's re-enable task
// once it has sent its ENABLE at the end of a window (a scenario that
// advances time gets there): the client keeps the finished task's handle
// until the next task replaces it or its destructor joins it, likewise at
// exit. Every thread of kova-sim's own is joined,
// but for one: a run that ends early (--timeout, a signal, an output that
// cannot be written) may stop the fake HAL while the library starts up, and
// a queryNanoapps of the library's that comes after that is answered on a
// delivery thread that nothing joins any more.
extern "C" const char* __tsan_default_suppressions() {
  return "thread:android::chre::HalClient::connectInBackground\n"
         "thread:HubMux::ConnectInBackground\n"
         "thread:MotionStateDetectClient::startEnableTask\n"
         "thread:kova::sim::FakeContextHub::queryNanoapps\n";
}
#endif

namespace kova {
namespace simdevice {

void ProcessExit::Now(int status) {
  fflush(nullptr);
#ifdef KOVA_SIM_LEAK_CHECK
  // Ends the process with LeakSanitizer's exit code when it finds a leak.
  __lsan_do_leak_check();
#endif
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  _exit(status);
}

}  // namespace simdevice
}  // namespace kova
