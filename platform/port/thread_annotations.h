// Clang thread-safety annotations. They expand to nothing on other compilers,
// so annotated code builds everywhere and is checked where -Wthread-safety is on.
#pragma once

#if defined(__clang__)
// Gives Clang's thread-safety attributes short names, all routed through one switch macro. For
// example, GUARDED_BY(mu) becomes __attribute__((guarded_by(mu))) under Clang. They affect
// compile-time checking only and take no lock.
#define KOVA_TSA(x) __attribute__((x))
#else
#define KOVA_TSA(x)
#endif

#define CAPABILITY(x) KOVA_TSA(capability(x))
#define SCOPED_CAPABILITY KOVA_TSA(scoped_lockable)
#define GUARDED_BY(x) KOVA_TSA(guarded_by(x))
// Protects the data a pointer refers to, whereas GUARDED_BY protects the variable itself.
#define PT_GUARDED_BY(x) KOVA_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KOVA_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KOVA_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KOVA_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KOVA_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) KOVA_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KOVA_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KOVA_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KOVA_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KOVA_TSA(release_generic_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, as in TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) KOVA_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KOVA_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KOVA_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) KOVA_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KOVA_TSA(no_thread_safety_analysis)
