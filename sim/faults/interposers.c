// The calls that libkova_faults.so defines in place of the C library's. Each
// asks the fault table (fault_table.cc) whether to fail, and otherwise calls
// the next definition of the same name: the C library's.
//
// Written in C on purpose: the C library's own declarations of these calls
// carry C++ throw() declarations and, for the socket calls, GNU
// transparent-union parameters that a C++ definition cannot match. The
// socket calls are therefore declared here by hand instead of through
// <sys/socket.h>; their parameters have the same representation.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/types.h>
#include <unistd.h>

#include "sim/faults/fault_table.h"
#include "sim/faults/time_table.h"

int socket(int domain, int type, int protocol);
int connect(int fd, const void* address, unsigned int length);
ssize_t recv(int fd, void* buffer, size_t length, int flags);
ssize_t send(int fd, const void* buffer, size_t length, int flags);
int setsockopt(int fd, int level, int name, const void* value, unsigned int length);
int shutdown(int fd, int how);

// The next definition of `name` after this object: the C library's. Looked
// up once per call site and kept.
#define KOVA_REAL(type, name)                                                        \
  static type real_##name;                                                           \
  if (__atomic_load_n(&real_##name, __ATOMIC_ACQUIRE) == NULL) {                     \
    __atomic_store_n(&real_##name, (type)dlsym(RTLD_NEXT, #name), __ATOMIC_RELEASE); \
  }

// Returns -1 with errno set when the table says this call fails, or the
// fault's result when it says to return that.
#define KOVA_FAIL_IF_ARMED(call, fd, path)                                 \
  do {                                                                     \
    long kova_result = 0;                                                  \
    const int injected = kova_faults_decide(call, fd, path, &kova_result); \
    if (injected == KOVA_FAULTS_RESULT) return kova_result;                \
    if (injected != 0) {                                                   \
      errno = injected;                                                    \
      return -1;                                                           \
    }                                                                      \
  } while (0)

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  typedef int (*fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  KOVA_REAL(fn, pthread_create);
  long result = 0;
  const int injected = kova_faults_decide(KOVA_CALL_PTHREAD_CREATE, -1, NULL, &result);
  if (injected == KOVA_FAULTS_RESULT) return (int)result;
  if (injected != 0) return injected;
  return real_pthread_create(thread, attr, start, arg);
}

int socket(int domain, int type, int protocol) {
  typedef int (*fn)(int, int, int);
  KOVA_REAL(fn, socket);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_SOCKET, -1, NULL);
  return real_socket(domain, type, protocol);
}

int connect(int fd, const void* address, unsigned int length) {
  typedef int (*fn)(int, const void*, unsigned int);
  KOVA_REAL(fn, connect);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_CONNECT, fd, NULL);
  return real_connect(fd, address, length);
}

int epoll_create1(int flags) {
  typedef int (*fn)(int);
  KOVA_REAL(fn, epoll_create1);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_EPOLL_CREATE1, -1, NULL);
  return real_epoll_create1(flags);
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) {
  typedef int (*fn)(int, int, int, struct epoll_event*);
  KOVA_REAL(fn, epoll_ctl);
  if (event != NULL && (op == EPOLL_CTL_ADD || op == EPOLL_CTL_MOD)) {
    uint32_t events;
    memcpy(&events, event, sizeof events);
    kova_faults_note_epoll_events(events);
  }
  KOVA_FAIL_IF_ARMED(KOVA_CALL_EPOLL_CTL, fd, NULL);
  return real_epoll_ctl(epfd, op, fd, event);
}

int epoll_wait(int epfd, struct epoll_event* events, int count, int timeout) {
  typedef int (*fn)(int, struct epoll_event*, int, int);
  KOVA_REAL(fn, epoll_wait);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_EPOLL_WAIT, epfd, NULL);
  if (timeout > 0 && kova_time_simulating()) {
    return kova_time_epoll_wait(real_epoll_wait, epfd, events, count, timeout);
  }
  return real_epoll_wait(epfd, events, count, timeout);
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  typedef ssize_t (*fn)(int, void*, size_t, int);
  KOVA_REAL(fn, recv);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_RECV, fd, NULL);
  return real_recv(fd, buffer, length, flags);
}

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  typedef ssize_t (*fn)(int, const void*, size_t, int);
  KOVA_REAL(fn, send);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_SEND, fd, NULL);
  return real_send(fd, buffer, length, flags);
}

int eventfd(unsigned int initial, int flags) {
  typedef int (*fn)(unsigned int, int);
  KOVA_REAL(fn, eventfd);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_EVENTFD, -1, NULL);
  return real_eventfd(initial, flags);
}

// open's mode argument is there only with O_CREAT or O_TMPFILE.
static mode_t open_mode(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  typedef int (*fn)(const char*, int, ...);
  KOVA_REAL(fn, open);
  va_list args;
  va_start(args, flags);
  const mode_t mode = open_mode(flags, args);
  va_end(args);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_OPEN, -1, path);
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  typedef int (*fn)(const char*, int, ...);
  KOVA_REAL(fn, open64);
  va_list args;
  va_start(args, flags);
  const mode_t mode = open_mode(flags, args);
  va_end(args);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_OPEN, -1, path);
  return real_open64(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t length) {
  typedef ssize_t (*fn)(int, void*, size_t);
  KOVA_REAL(fn, read);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_READ, fd, NULL);
  return real_read(fd, buffer, length);
}

off_t lseek(int fd, off_t offset, int whence) {
  typedef off_t (*fn)(int, off_t, int);
  KOVA_REAL(fn, lseek);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_LSEEK, fd, NULL);
  return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  typedef off64_t (*fn)(int, off64_t, int);
  KOVA_REAL(fn, lseek64);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_LSEEK, fd, NULL);
  return real_lseek64(fd, offset, whence);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  typedef int (*fn)(struct pollfd*, nfds_t, int);
  KOVA_REAL(fn, poll);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_POLL, count > 0 ? fds[0].fd : -1, NULL);
  if (timeout > 0 && kova_time_simulating()) return kova_time_poll(real_poll, fds, count, timeout);
  return real_poll(fds, count, timeout);
}

int close(int fd) {
  typedef int (*fn)(int);
  KOVA_REAL(fn, close);
  long result = 0;
  const int injected = kova_faults_decide(KOVA_CALL_CLOSE, fd, NULL, &result);
  // Linux releases the descriptor even when close reports an error.
  const int closed = real_close(fd);
  if (injected == KOVA_FAULTS_RESULT) return (int)result;
  if (injected != 0) {
    errno = injected;
    return -1;
  }
  return closed;
}

int setsockopt(int fd, int level, int name, const void* value, unsigned int length) {
  typedef int (*fn)(int, int, int, const void*, unsigned int);
  KOVA_REAL(fn, setsockopt);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_SETSOCKOPT, fd, NULL);
  return real_setsockopt(fd, level, name, value, length);
}

int shutdown(int fd, int how) {
  typedef int (*fn)(int, int);
  KOVA_REAL(fn, shutdown);
  KOVA_FAIL_IF_ARMED(KOVA_CALL_SHUTDOWN, fd, NULL);
  return real_shutdown(fd, how);
}
