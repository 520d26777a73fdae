// Simulated time below the library: the clocks that libkova_faults.so
// defines in place of the C library's, and the timed waits that go with
// them (simulated_time.h says what a user sees).
//
// Time is moved by an offset, added to every reading of the monotonic and
// boot clocks (clock_gettime) once simulated time is on. A wait that a
// deadline on those clocks ends is turned into a real wait for the real
// moment that the simulated deadline stands for, and an advance wakes it so
// that it computes that moment again against the new offset:
//
//   - condition waits (pthread_cond_clockwait on the monotonic clock, as
//     libstdc++ and libc++ wait for a steady_clock deadline) and futex waits
//     with a time-out (syscall(SYS_futex), as libstdc++'s futures wait)
//     register while they wait; an advance broadcasts each one's condition
//     variable or wakes its futex word, which the caller sees as a spurious
//     wake-up: it reads the clock again and waits on, or times out. A waiter
//     that had registered but not yet blocked when the broadcast came misses
//     it, so the advance waits (in real slices of at most 100 ms, for at most
//     5 s) until every waiter of the old time has woken, and wakes the late
//     ones again.
//   - sleeps (nanosleep, clock_nanosleep) wait on a futex word of this layer,
//     the epoch, which each advance bumps and wakes: the word's comparison
//     means that no advance between reading the offset and blocking is lost.
//   - poll, ppoll, epoll_wait and epoll_pwait with a time-out also wait for
//     an eventfd of the current epoch, which an advance signals (and
//     replaces): readiness stays, so none is lost either. An epoll
//     descriptor is polled for readiness, then its events taken at once.
//
// Untimed waits are not touched. With simulated time off (the default),
// each call costs one relaxed load of the switch.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim/faults/time_table.h"

#define KOVA_NS_PER_S 1000000000LL
#define KOVA_NS_PER_MS 1000000LL
// A poll without an eventfd (none could be made) waits in slices this long.
#define KOVA_POLL_SLICE_MS 100
// An advance's waits for the waiters of the old time to wake.
#define KOVA_ACK_FIRST_SLICE_NS (1 * KOVA_NS_PER_MS)
#define KOVA_ACK_MAX_SLICE_NS (100 * KOVA_NS_PER_MS)
#define KOVA_ACK_BOUND_NS (5 * KOVA_NS_PER_S)

// The next definition of `name` after this object (the C library's), looked
// up once.
#define KOVA_REAL_GETTER(type, name)                     \
  static type real_##name(void) {                        \
    static type fn;                                      \
    type found = __atomic_load_n(&fn, __ATOMIC_ACQUIRE); \
    if (found == NULL) {                                 \
      found = (type)dlsym(RTLD_NEXT, #name);             \
      __atomic_store_n(&fn, found, __ATOMIC_RELEASE);    \
    }                                                    \
    return found;                                        \
  }

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*cond_clockwait_fn)(pthread_cond_t*, pthread_mutex_t*, clockid_t,
                                 const struct timespec*);
typedef int (*cond_broadcast_fn)(pthread_cond_t*);
typedef long (*syscall_fn)(long, ...);
typedef int (*nanosleep_fn)(const struct timespec*, struct timespec*);
typedef int (*clock_nanosleep_fn)(clockid_t, int, const struct timespec*, struct timespec*);
typedef int (*eventfd_fn)(unsigned int, int);
typedef int (*close_fn)(int);
typedef int (*ppoll_fn)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
typedef int (*epoll_pwait_fn)(int, struct epoll_event*, int, int, const sigset_t*);

KOVA_REAL_GETTER(clock_gettime_fn, clock_gettime)
KOVA_REAL_GETTER(cond_clockwait_fn, pthread_cond_clockwait)
KOVA_REAL_GETTER(cond_broadcast_fn, pthread_cond_broadcast)
KOVA_REAL_GETTER(syscall_fn, syscall)
KOVA_REAL_GETTER(nanosleep_fn, nanosleep)
KOVA_REAL_GETTER(clock_nanosleep_fn, clock_nanosleep)
KOVA_REAL_GETTER(eventfd_fn, eventfd)
KOVA_REAL_GETTER(close_fn, close)
KOVA_REAL_GETTER(kova_real_poll, poll)
KOVA_REAL_GETTER(ppoll_fn, ppoll)
KOVA_REAL_GETTER(kova_real_epoll_wait, epoll_wait)
KOVA_REAL_GETTER(epoll_pwait_fn, epoll_pwait)

enum { KOVA_WAIT_COND, KOVA_WAIT_FUTEX };

// A timed wait that is blocked, on its own thread's stack.
struct kova_waiter {
  int kind;
  void* target;     // the pthread_cond_t or the futex word
  int privateFlag;  // futex: FUTEX_PRIVATE_FLAG or 0
  uint32_t epoch;   // the epoch in which it computed its real deadline
  struct kova_waiter* prev;
  struct kova_waiter* next;
};

// The eventfd that an advance signals for the polls of its epoch; freed by
// the last of them once a later epoch has one of its own.
struct kova_kick {
  int fd;
  int users;
};

// Set once by the control functions, read by every call (relaxed).
static int simulated;
// Written under time_mutex (release), read anywhere (acquire).
static int64_t offset_ns;
static uint32_t epoch;

static __attribute__((tls_model("initial-exec"))) __thread int real_scopes;

static pthread_mutex_t time_mutex = PTHREAD_MUTEX_INITIALIZER;
// Broadcast when a waiter of an old epoch leaves; waited for by an advance.
static pthread_cond_t waiter_left = PTHREAD_COND_INITIALIZER;
// Guarded by time_mutex.
static struct kova_waiter* waiters;
static uint64_t blocked;
// Sleeps and polls with a simulated deadline under way (they need no
// registration: an advance wakes them through the epoch and its eventfd).
static uint64_t sleeping;
static struct kova_kick* current_kick;

static int shifted_clock(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME ||
         clock == CLOCK_BOOTTIME_ALARM;
}

static int valid_timespec(const struct timespec* ts) {
  return ts != NULL && ts->tv_sec >= 0 && ts->tv_nsec >= 0 && ts->tv_nsec < KOVA_NS_PER_S;
}

static int64_t ns_of(const struct timespec* ts) {
  if (ts->tv_sec >= INT64_MAX / KOVA_NS_PER_S - 1) return INT64_MAX / 2;
  return (int64_t)ts->tv_sec * KOVA_NS_PER_S + ts->tv_nsec;
}

static struct timespec timespec_of(int64_t ns) {
  struct timespec ts = {0, 0};
  if (ns <= 0) return ts;
  ts.tv_sec = (time_t)(ns / KOVA_NS_PER_S);
  ts.tv_nsec = (long)(ns % KOVA_NS_PER_S);
  return ts;
}

static int64_t offset_now(void) { return __atomic_load_n(&offset_ns, __ATOMIC_ACQUIRE); }

static int64_t real_now(clockid_t clock) {
  struct timespec ts;
  real_clock_gettime()(clock, &ts);
  return ns_of(&ts);
}

static int64_t simulated_now(clockid_t clock) { return real_now(clock) + offset_now(); }

int kova_time_simulating(void) {
  return __atomic_load_n(&simulated, __ATOMIC_RELAXED) != 0 && real_scopes == 0;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  const int result = real_clock_gettime()(clock, ts);
  if (result == 0 && kova_time_simulating() && shifted_clock(clock)) {
    *ts = timespec_of(ns_of(ts) + offset_now());
  }
  return result;
}

// Registers `waiter`; returns the offset against which it computes its
// real deadline.
static int64_t enter_wait(struct kova_waiter* waiter, int kind, void* target, int privateFlag) {
  waiter->kind = kind;
  waiter->target = target;
  waiter->privateFlag = privateFlag;
  waiter->prev = NULL;
  pthread_mutex_lock(&time_mutex);
  waiter->epoch = __atomic_load_n(&epoch, __ATOMIC_RELAXED);
  waiter->next = waiters;
  if (waiters != NULL) waiters->prev = waiter;
  waiters = waiter;
  blocked++;
  const int64_t offset = offset_now();
  pthread_mutex_unlock(&time_mutex);
  return offset;
}

static void leave_wait(struct kova_waiter* waiter) {
  const int saved = errno;
  pthread_mutex_lock(&time_mutex);
  if (waiter->prev != NULL) waiter->prev->next = waiter->next;
  if (waiter->next != NULL) waiter->next->prev = waiter->prev;
  if (waiters == waiter) waiters = waiter->next;
  blocked--;
  if (waiter->epoch != __atomic_load_n(&epoch, __ATOMIC_RELAXED)) {
    pthread_cond_broadcast(&waiter_left);
  }
  pthread_mutex_unlock(&time_mutex);
  errno = saved;
}

static void wake_waiter(const struct kova_waiter* waiter) {
  if (waiter->kind == KOVA_WAIT_COND) {
    real_pthread_cond_broadcast()((pthread_cond_t*)waiter->target);
  } else {
    real_syscall()(SYS_futex, waiter->target, FUTEX_WAKE | waiter->privateFlag, INT_MAX, NULL, NULL,
                   0);
  }
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
  if (!kova_time_simulating() || clock != CLOCK_MONOTONIC || !valid_timespec(deadline)) {
    return real_pthread_cond_clockwait()(cond, mutex, clock, deadline);
  }
  struct kova_waiter waiter;
  const int64_t offset = enter_wait(&waiter, KOVA_WAIT_COND, cond, 0);
  const struct timespec real_deadline = timespec_of(ns_of(deadline) - offset);
  const int result = real_pthread_cond_clockwait()(cond, mutex, clock, &real_deadline);
  leave_wait(&waiter);
  return result;
}

// A futex wait for `deadline` of the simulated monotonic clock.
static long futex_wait_until(uint32_t* word, int op, uint32_t value, int64_t deadline,
                             uint32_t bitset) {
  const int privateFlag = op & FUTEX_PRIVATE_FLAG;
  struct kova_waiter waiter;
  const int64_t offset = enter_wait(&waiter, KOVA_WAIT_FUTEX, word, privateFlag);
  const struct timespec real_deadline = timespec_of(deadline - offset);
  const long result = real_syscall()(SYS_futex, word, FUTEX_WAIT_BITSET | privateFlag, value,
                                     &real_deadline, NULL, bitset);
  leave_wait(&waiter);
  return result;
}

long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  if (number == SYS_futex && kova_time_simulating()) {
    const int op = (int)a[1];
    const int command = op & FUTEX_CMD_MASK;
    const struct timespec* timeout = (const struct timespec*)a[3];
    // A relative FUTEX_WAIT counts on the monotonic clock whatever its
    // flags; FUTEX_WAIT_BITSET's absolute deadline is monotonic unless
    // FUTEX_CLOCK_REALTIME says otherwise.
    if (valid_timespec(timeout) && command == FUTEX_WAIT) {
      return futex_wait_until((uint32_t*)a[0], op, (uint32_t)a[2],
                              simulated_now(CLOCK_MONOTONIC) + ns_of(timeout),
                              FUTEX_BITSET_MATCH_ANY);
    }
    if (valid_timespec(timeout) && command == FUTEX_WAIT_BITSET &&
        (op & FUTEX_CLOCK_REALTIME) == 0) {
      return futex_wait_until((uint32_t*)a[0], op, (uint32_t)a[2], ns_of(timeout), (uint32_t)a[5]);
    }
  }
  return real_syscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Sleeps until `deadline` of the simulated `clock`; 0, or EINTR when a
// signal handler ran.
static int sleep_until(clockid_t clock, int64_t deadline) {
  const int boot = clock == CLOCK_BOOTTIME || clock == CLOCK_BOOTTIME_ALARM;
  __atomic_add_fetch(&sleeping, 1, __ATOMIC_RELAXED);
  int result = 0;
  for (;;) {
    // The epoch first: an advance stores the offset before it bumps the
    // epoch, so an advance after this load changes the word and the wait
    // below returns at once.
    const uint32_t seen = __atomic_load_n(&epoch, __ATOMIC_ACQUIRE);
    int64_t real_deadline = deadline - offset_now();
    // The futex counts on the monotonic clock; boot time runs ahead of it
    // by the time spent suspended.
    if (boot) real_deadline -= real_now(CLOCK_BOOTTIME) - real_now(CLOCK_MONOTONIC);
    if (real_now(CLOCK_MONOTONIC) >= real_deadline) break;
    const struct timespec ts = timespec_of(real_deadline);
    const long woke = real_syscall()(SYS_futex, &epoch, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                                     seen, &ts, NULL, FUTEX_BITSET_MATCH_ANY);
    if (woke == -1 && errno == EINTR) {
      result = EINTR;
      break;
    }
  }
  __atomic_sub_fetch(&sleeping, 1, __ATOMIC_RELAXED);
  return result;
}

static struct timespec remaining(clockid_t clock, int64_t deadline) {
  return timespec_of(deadline - simulated_now(clock));
}

int nanosleep(const struct timespec* duration, struct timespec* left) {
  if (!kova_time_simulating() || !valid_timespec(duration)) {
    return real_nanosleep()(duration, left);
  }
  const int64_t deadline = simulated_now(CLOCK_MONOTONIC) + ns_of(duration);
  if (sleep_until(CLOCK_MONOTONIC, deadline) == EINTR) {
    if (left != NULL) *left = remaining(CLOCK_MONOTONIC, deadline);
    errno = EINTR;
    return -1;
  }
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* time,
                    struct timespec* left) {
  if (!kova_time_simulating() || !shifted_clock(clock) || !valid_timespec(time)) {
    return real_clock_nanosleep()(clock, flags, time, left);
  }
  const int absolute = (flags & TIMER_ABSTIME) != 0;
  const int64_t deadline = absolute ? ns_of(time) : simulated_now(clock) + ns_of(time);
  if (sleep_until(clock, deadline) == EINTR) {
    if (!absolute && left != NULL) *left = remaining(clock, deadline);
    return EINTR;
  }
  return 0;
}

// REQUIRES: time_mutex held. NULL when no eventfd can be made.
static struct kova_kick* make_kick(void) {
  struct kova_kick* kick = malloc(sizeof *kick);
  if (kick == NULL) return NULL;
  kick->fd = real_eventfd()(0, EFD_CLOEXEC | EFD_NONBLOCK);
  kick->users = 0;
  if (kick->fd < 0) {
    free(kick);
    return NULL;
  }
  return kick;
}

// REQUIRES: time_mutex held.
static void release_kick(struct kova_kick* kick) {
  if (kick->users > 0 || kick == current_kick) return;
  real_close()(kick->fd);
  free(kick);
}

// The current epoch's eventfd (NULL: none) and offset, for one poll.
static struct kova_kick* take_kick(int64_t* offset) {
  pthread_mutex_lock(&time_mutex);
  struct kova_kick* kick = current_kick;
  if (kick != NULL) kick->users++;
  *offset = offset_now();
  pthread_mutex_unlock(&time_mutex);
  return kick;
}

static void drop_kick(struct kova_kick* kick) {
  if (kick == NULL) return;
  const int saved = errno;
  pthread_mutex_lock(&time_mutex);
  kick->users--;
  release_kick(kick);
  pthread_mutex_unlock(&time_mutex);
  errno = saved;
}

// Nanoseconds until `deadline` of the simulated monotonic clock at
// `offset`; 0 once it has passed. Without an eventfd, at most a slice.
static int64_t poll_timeout(int64_t deadline, int64_t offset, const struct kova_kick* kick) {
  const int64_t left = deadline - offset - real_now(CLOCK_MONOTONIC);
  if (left <= 0) return 0;
  const int64_t bound =
      kick != NULL ? (int64_t)INT_MAX * KOVA_NS_PER_MS : KOVA_POLL_SLICE_MS * KOVA_NS_PER_MS;
  return left < bound ? left : bound;
}

// One real poll of `fds` for `ns` (rounded up to milliseconds), or ppoll
// with `mask` when `masked`.
static int poll_once(kova_real_poll real, struct pollfd* fds, nfds_t count, int64_t ns, int masked,
                     const sigset_t* mask) {
  if (masked) {
    const struct timespec timeout = timespec_of(ns);
    return real_ppoll()(fds, count, &timeout, mask);
  }
  return real(fds, count, (int)((ns + KOVA_NS_PER_MS - 1) / KOVA_NS_PER_MS));
}

// poll and ppoll until `deadline` of the simulated monotonic clock.
static int poll_until(kova_real_poll real, struct pollfd* fds, nfds_t count, int64_t deadline,
                      int masked, const sigset_t* mask) {
  struct pollfd local[16];
  struct pollfd* all = count < 16 ? local : malloc((count + 1) * sizeof *all);
  if (all == NULL) {
    errno = ENOMEM;
    return -1;
  }
  int result = 0;
  __atomic_add_fetch(&sleeping, 1, __ATOMIC_RELAXED);
  for (;;) {
    int64_t offset = 0;
    struct kova_kick* kick = take_kick(&offset);
    const int64_t ns = poll_timeout(deadline, offset, kick);
    if (count > 0) memcpy(all, fds, count * sizeof *all);
    nfds_t watched = count;
    if (kick != NULL) {
      all[count].fd = kick->fd;
      all[count].events = POLLIN;
      all[count].revents = 0;
      watched++;
    }
    const int ready = poll_once(real, all, watched, ns, masked, mask);
    const int kicked = kick != NULL && ready > 0 && all[count].revents != 0;
    drop_kick(kick);
    if (ready < 0) {
      result = ready;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
    result = ready - kicked;
    // None of the caller's descriptors: the time-out, or an advance.
    if (result > 0 || ns == 0 || simulated_now(CLOCK_MONOTONIC) >= deadline) break;
  }
  const int saved = errno;
  __atomic_sub_fetch(&sleeping, 1, __ATOMIC_RELAXED);
  if (all != local) free(all);
  errno = saved;
  return result;
}

int kova_time_poll(kova_real_poll real, struct pollfd* fds, nfds_t count, int timeout) {
  return poll_until(real, fds, count, simulated_now(CLOCK_MONOTONIC) + timeout * KOVA_NS_PER_MS, 0,
                    NULL);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  if (!kova_time_simulating() || !valid_timespec(timeout) || ns_of(timeout) == 0) {
    return real_ppoll()(fds, count, timeout, mask);
  }
  return poll_until(real_poll(), fds, count, simulated_now(CLOCK_MONOTONIC) + ns_of(timeout), 1,
                    mask);
}

// epoll_wait and epoll_pwait until `deadline` of the simulated monotonic
// clock.
static int epoll_until(kova_real_epoll_wait real, int epfd, struct epoll_event* events, int count,
                       int64_t deadline, int masked, const sigset_t* mask) {
  int result = 0;
  __atomic_add_fetch(&sleeping, 1, __ATOMIC_RELAXED);
  for (;;) {
    int64_t offset = 0;
    struct kova_kick* kick = take_kick(&offset);
    const int64_t ns = poll_timeout(deadline, offset, kick);
    // An epoll descriptor is readable while it has events to report.
    struct pollfd watched[2] = {{epfd, POLLIN, 0}, {kick != NULL ? kick->fd : -1, POLLIN, 0}};
    result = poll_once(real_poll(), watched, 2, ns, masked, mask);
    drop_kick(kick);
    if (result < 0) break;
    if (watched[0].revents != 0) {
      // Another thread may have taken the events since; then wait on.
      result = real(epfd, events, count, 0);
      if (result != 0) break;
    }
    result = 0;
    if (ns == 0 || simulated_now(CLOCK_MONOTONIC) >= deadline) break;
  }
  const int saved = errno;
  __atomic_sub_fetch(&sleeping, 1, __ATOMIC_RELAXED);
  errno = saved;
  return result;
}

int kova_time_epoll_wait(kova_real_epoll_wait real, int epfd, struct epoll_event* events, int count,
                         int timeout) {
  if (count <= 0) return real(epfd, events, count, timeout);
  return epoll_until(real, epfd, events, count,
                     simulated_now(CLOCK_MONOTONIC) + timeout * KOVA_NS_PER_MS, 0, NULL);
}

int epoll_pwait(int epfd, struct epoll_event* events, int count, int timeout,
                const sigset_t* mask) {
  if (!kova_time_simulating() || timeout <= 0 || count <= 0) {
    return real_epoll_pwait()(epfd, events, count, timeout, mask);
  }
  return epoll_until(real_epoll_wait(), epfd, events, count,
                     simulated_now(CLOCK_MONOTONIC) + timeout * KOVA_NS_PER_MS, 1, mask);
}

void kova_time_set_simulated(int on) {
  pthread_mutex_lock(&time_mutex);
  if (on && current_kick == NULL) current_kick = make_kick();
  __atomic_store_n(&simulated, on ? 1 : 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&time_mutex);
}

int kova_time_is_simulated(void) { return __atomic_load_n(&simulated, __ATOMIC_RELAXED); }

int64_t kova_time_offset(void) { return offset_now(); }

uint64_t kova_time_blocked_waits(void) {
  pthread_mutex_lock(&time_mutex);
  const uint64_t count = blocked;
  pthread_mutex_unlock(&time_mutex);
  return count + __atomic_load_n(&sleeping, __ATOMIC_RELAXED);
}

void kova_time_real_scope(int delta) { real_scopes += delta; }

// REQUIRES: time_mutex held. Wakes every registered waiter of an epoch
// before `now_epoch` (not those of a later advance made meanwhile on
// another thread); returns how many there are.
static uint64_t wake_old_waiters(uint32_t now_epoch) {
  uint64_t old = 0;
  for (struct kova_waiter* waiter = waiters; waiter != NULL; waiter = waiter->next) {
    if ((int32_t)(waiter->epoch - now_epoch) >= 0) continue;
    wake_waiter(waiter);
    old++;
  }
  return old;
}

uint64_t kova_time_advance(int64_t ns) {
  pthread_mutex_lock(&time_mutex);
  __atomic_store_n(&offset_ns, offset_now() + (ns > 0 ? ns : 0), __ATOMIC_RELEASE);
  const uint32_t now_epoch = __atomic_add_fetch(&epoch, 1, __ATOMIC_RELEASE);
  // The sleepers.
  real_syscall()(SYS_futex, &epoch, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, NULL, NULL, 0);
  // The polls: the old eventfd stays readable until its last poll is done.
  struct kova_kick* old_kick = current_kick;
  current_kick = make_kick();
  if (old_kick != NULL) {
    const uint64_t one = 1;
    if (write(old_kick->fd, &one, sizeof one) < 0) {
      // An eventfd's counter cannot overflow from one write per advance.
    }
    release_kick(old_kick);
  }
  // The condition and futex waits, until each has woken.
  const int64_t give_up = real_now(CLOCK_MONOTONIC) + KOVA_ACK_BOUND_NS;
  int64_t slice = KOVA_ACK_FIRST_SLICE_NS;
  uint64_t old = 0;
  for (;;) {
    old = wake_old_waiters(now_epoch);
    const int64_t now = real_now(CLOCK_MONOTONIC);
    if (old == 0 || now >= give_up) break;
    const struct timespec until = timespec_of(now + slice < give_up ? now + slice : give_up);
    // Through the dynamic linker, so that a sanitizer sees the mutex
    // released and taken again; a real wait, as this thread's scope says.
    real_scopes++;
    pthread_cond_clockwait(&waiter_left, &time_mutex, CLOCK_MONOTONIC, &until);
    real_scopes--;
    slice = slice * 2 < KOVA_ACK_MAX_SLICE_NS ? slice * 2 : KOVA_ACK_MAX_SLICE_NS;
  }
  pthread_mutex_unlock(&time_mutex);
  return old;
}
