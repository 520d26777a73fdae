/* The interface between the interposed calls (interposers.c) and the table
 * of armed faults (fault_table.cc). C, so that both sides can include it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The numbers of kova::faults::Call. */
enum {
  KOVA_CALL_PTHREAD_CREATE,
  KOVA_CALL_SOCKET,
  KOVA_CALL_CONNECT,
  KOVA_CALL_EPOLL_CREATE1,
  KOVA_CALL_EPOLL_CTL,
  KOVA_CALL_EPOLL_WAIT,
  KOVA_CALL_RECV,
  KOVA_CALL_SEND,
  KOVA_CALL_EVENTFD,
  KOVA_CALL_OPEN,
  KOVA_CALL_READ,
  KOVA_CALL_LSEEK,
  KOVA_CALL_POLL,
  KOVA_CALL_CLOSE,
  KOVA_CALL_SETSOCKOPT,
  KOVA_CALL_SHUTDOWN,
};

/* What kova_faults_decide returns when the call must return *result instead
 * of failing. No errno has this value. */
#define KOVA_FAULTS_RESULT (-1)

/* Counts the call and returns the errno that it must fail with, 0 when it
 * goes through, or KOVA_FAULTS_RESULT when it must return `*result` without
 * calling the C library (result is written only then). `fd` is the
 * descriptor it works on (-1: none), `path` the path that it opens (NULL:
 * none). */
int kova_faults_decide(int call, int fd, const char* path, long* result);

/* Records the event mask of an epoll_ctl that adds or modifies. */
void kova_faults_note_epoll_events(uint32_t events);

/* Adds `delta` (1 or -1) to the calling thread's exemptions: while it has
 * one, none of its calls fails (exemption.h). */
void kova_faults_exempt_thread(int delta);

#ifdef __cplusplus
}
#endif
