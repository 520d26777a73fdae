// The process's binder thread pool: the platform NDK subset this project uses.
//
// In this stand-in, callbacks into a process are made by the calling service's
// own threads, so the pool needs no threads of its own; starting it is
// recorded and otherwise does nothing. Safe to call from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void ABinderProcess_startThreadPool(void);
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);

#ifdef __cplusplus
}  // extern "C"
#endif
