/* The interface between the interposed waits of the fault layer
 * (interposers.c) and its simulated time (simulated_time.c): poll and
 * epoll_wait, whose fault decision is made in interposers.c, hand a timed
 * wait over to the simulated time here. C, so that both sides and the C++
 * control functions (simulated_time.h) can include it. */
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when this thread's timed waits go through the simulated time: it is
 * switched on and the thread is not in a real-time scope. One relaxed load
 * when it is off. */
int kova_time_simulating(void);

typedef int (*kova_real_poll)(struct pollfd* fds, nfds_t count, int timeout);
typedef int (*kova_real_epoll_wait)(int epfd, struct epoll_event* events, int count, int timeout);

/* poll and epoll_wait with a time-out above 0, in simulated time: they end
 * at the simulated deadline, and an advance re-evaluates them at once.
 * REQUIRES: kova_time_simulating(), timeout > 0. */
int kova_time_poll(kova_real_poll real, struct pollfd* fds, nfds_t count, int timeout);
int kova_time_epoll_wait(kova_real_epoll_wait real, int epfd, struct epoll_event* events, int count,
                         int timeout);

/* Control (simulated_time.h). */
void kova_time_set_simulated(int on);
int kova_time_is_simulated(void);
/* Moves the shifted clocks forward by `ns` and wakes every timed wait;
 * returns how many waits had not re-evaluated when it gave up on them. */
uint64_t kova_time_advance(int64_t ns);
int64_t kova_time_offset(void);
/* Timed waits that are blocked now (condition and futex waits). */
uint64_t kova_time_blocked_waits(void);
void kova_time_real_scope(int delta);

#ifdef __cplusplus
}
#endif
