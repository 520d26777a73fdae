// The process's binder thread pool: the platform NDK subset this project uses.
//
// Incoming calls into the process (a HAL's callbacks) and death
// notifications run only on the pool's threads, several at once; until
// ABinderProcess_startThreadPool has been called they wait. A call that comes
// back to a thread waiting on an outgoing call of its own runs on that thread.
// ABinderProcess_setThreadPoolMaxThreadCount sets how many threads may run
// beside the first one (15 unless set); it returns false once the pool has
// started. Pool threads are named "binder:pool". Safe to call from any thread.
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
