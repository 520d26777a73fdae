// CpuRelax(): tells the CPU that the caller is in a spin-wait loop (x86
// PAUSE, Arm YIELD), so that the loop yields pipeline resources to the other
// hardware thread and saves power. Any thread.
#pragma once

namespace port {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace port
