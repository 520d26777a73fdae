// ScopedExemption: marks the simulated peers' own work on a thread of the
// library. While one lives on a thread, the fault-injection layer
// (faults.h) fails none of that thread's calls. A fake that the library
// calls and that makes such a call itself (the fake context hub starts a
// delivery thread when the library asks for the nanoapp list) wraps it in
// one, so that a fault filtered by the library's thread names hits the
// library's calls only.
//
// The simulated peers are linked into programs with and without the layer,
// so they reach it through a weak reference: in a program without
// libkova_faults.so the scope does nothing. Scopes nest; each one belongs to
// the thread that made it.
#pragma once

extern "C" void kova_faults_exempt_thread(int delta) __attribute__((weak));

namespace kova {
namespace faults {

class ScopedExemption {
 public:
  ScopedExemption() {
    if (kova_faults_exempt_thread != nullptr) kova_faults_exempt_thread(1);
  }
  ~ScopedExemption() {
    if (kova_faults_exempt_thread != nullptr) kova_faults_exempt_thread(-1);
  }
  ScopedExemption(const ScopedExemption&) = delete;
  ScopedExemption& operator=(const ScopedExemption&) = delete;
};

}  // namespace faults
}  // namespace kova
