#include "chre/socket_client.h"

#include <cutils/sockets.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "chre/host_log.h"

namespace android {
namespace chre {
namespace {

// The send buffer asked for. What fills it: every packet that the peer has
// not read yet counts against this socket's own send buffer with the size of
// its kernel buffer (on current Linux kernels 768 bytes for a packet of under
// 200 bytes, such as an 88-byte nanoapp message without payload). The kernel
// caps the 2 MiB asked for at net.core.wmem_max and doubles it, so the buffer
// holds 4 MiB (about 5460 such packets) where that limit allows. Neither the
// peer's receive buffer nor the datagram queue limit applies to a connected
// sequenced-packet pair.
constexpr int kSendBufferSize = 2097152;
constexpr timeval kSendTimeout = {3, 0};
// The receive thread's name, as tools that list threads show it.
constexpr char kReceiveThreadName[] = "chre_socket_rx";

// The receive thread handles each connection in two phases: it watches the
// socket (WatchSocket), then receives until the connection closes
// (ReceiveUntilClosed). Both leave their logging to receiveThread, whose name
// the stream lines carry.

// The first phase: an epoll instance that watches the connected socket for
// input, or why there is none.
struct SocketWatch {
  int epollFd;             // -1 when the watch could not be set up
  const char* failedStep;  // then the step that failed, as its line says it
  int error;               // and that step's errno
};

SocketWatch WatchSocket(int fd) {
  int epollFd;
  do {
    epollFd = epoll_create1(0);
  } while (epollFd < 0 && errno == EINTR);
  if (epollFd < 0) return {-1, "Error creating epoll fd", errno};
  epoll_event event = {};
  event.events = EPOLLIN | EPOLLWAKEUP;
  event.data.fd = fd;
  int added;
  do {
    added = epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  } while (added < 0 && errno == EINTR);
  if (added < 0) {
    const int error = errno;
    close(epollFd);
    return {-1, "Error adding socket fd to epoll", error};
  }
  return {epollFd, nullptr, 0};
}

// How the second phase ended.
struct ReceiveEnd {
  enum How { kStopped, kPollFailed, kReceiveFailed, kPeerClosed };
  How how;
  int error;  // the errno of a failed call
};

// The second phase: hands every packet that arrives on `fd` (watched by
// `epollFd`) to `callbacks`, received into `buffer`, until a stop is asked
// for, a call fails (EINTR is retried) or the peer closes the connection.
ReceiveEnd ReceiveUntilClosed(int epollFd, int fd, std::vector<uint8_t>* buffer,
                              SocketClient::ICallbacks& callbacks,
                              const std::atomic<bool>& stopRequested) {
  while (!stopRequested) {
    epoll_event ready;
    int events;
    do {
      events = epoll_wait(epollFd, &ready, 1, -1);
    } while (events < 0 && errno == EINTR);
    if (events < 0) return {ReceiveEnd::kPollFailed, errno};
    const ssize_t received = recv(fd, buffer->data(), buffer->size(), 0);
    if (received < 0) return {ReceiveEnd::kReceiveFailed, errno};
    if (received == 0) return {ReceiveEnd::kPeerClosed, 0};
    callbacks.onMessageReceived(buffer->data(), static_cast<size_t>(received));
  }
  return {ReceiveEnd::kStopped, 0};
}

}  // namespace

// Holds one use of socketFd for its scope (see acquireSocket).
class SocketClient::SocketUse {
 public:
  explicit SocketUse(SocketClient* client) : client_(client), fd_(client->acquireSocket()) {}
  ~SocketUse() {
    if (fd_ != -1) client_->releaseSocket();
  }
  SocketUse(const SocketUse&) = delete;
  SocketUse& operator=(const SocketUse&) = delete;
  int fd() const { return fd_; }

 private:
  SocketClient* const client_;
  const int fd_;
};

int SocketClient::nextBackoffDelayMs(int attempt, int delayMs) {
  const int next = attempt > kSteadyBackoffAttempts ? delayMs * 2 : delayMs;
  return std::min(next, kMaxBackoffMs);
}

SocketClient::SocketClient() : clock(kova::Clock::Real()), receiveBuffer(kReceiveBufferSize, 0) {}

SocketClient::SocketClient(TestHooks hooks, kova::Clock* backoffClock)
    : testHooks(std::make_unique<const TestHooks>(std::move(hooks))),
      clock(backoffClock),
      receiveBuffer(kReceiveBufferSize, 0) {}

SocketClient::~SocketClient() {
  if (inReceiveThread()) {
    // The receive thread has just let go of the last reference to the object
    // that owns this client (in this library the client is its own
    // callbacks): it is past its last use of the client and about to return,
    // so it cannot be joined here and is let go instead.
    rxThread.Detach();
  } else {
    disconnect();
  }
  // A socket that a receive thread left open when it could not poll it.
  closeSocket();
}

bool SocketClient::connect(const char* socketName, const sp<ICallbacks>& callbacks) {
  return doConnect(socketName, callbacks, false);
}

bool SocketClient::connectInBackground(const char* socketName, const sp<ICallbacks>& callbacks) {
  return doConnect(socketName, callbacks, true);
}

bool SocketClient::doConnect(const char* requestedName, const sp<ICallbacks>& newCallbacks,
                             bool inBackground) {
  if (inReceiveThread()) {
    LOGE("Can't attempt to connect from a receive thread callback");
    return false;
  }
  if (receiveThreadRunning()) {
    LOGW("Re-connecting socket with implicit disconnect");
    disconnect();
  }

  const size_t length = strlen(requestedName);
  const size_t copied = std::min(length, sizeof(socketName) - 1);
  memcpy(socketName, requestedName, copied);
  socketName[copied] = '\0';
  if (length >= sizeof(socketName)) {
    LOGE("Socket name length parameter is too long (%zu, max %zu)", length, sizeof(socketName));
    return false;
  }
  if (newCallbacks == nullptr) {
    LOGE("Callbacks parameter must be provided");
    return false;
  }
  if (!inBackground && !tryConnect(false)) return false;

  stopRequested = false;
  callbacks = newCallbacks;
  const int error = rxThread.Start(kReceiveThreadName, [this] {
    rxThreadId = std::this_thread::get_id();
    receiveThread();
  });
  if (error != 0) LOG_ERROR("Couldn't start RX thread", error);
  if (rxThread.joinable()) return true;
  // Back to idle: no thread, no socket, no callbacks held.
  closeSocket();
  const sp<ICallbacks> dropped = std::move(callbacks);
  return false;
}

bool SocketClient::tryConnect(bool quiet) {
  char errorText[64];
  errno = 0;
  const int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    if (!quiet) {
      LOGE("Couldn't create local socket: %s", describeErrno(errno, errorText, sizeof(errorText)));
    }
    return false;
  }
  if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSendBufferSize, sizeof(kSendBufferSize)) != 0) {
    if (!quiet) {
      LOGE("Failed to set SO_SNDBUF to %d: %s", kSendBufferSize,
           describeErrno(errno, errorText, sizeof(errorText)));
    }
    close(sock);
    return false;
  }
  timeval sendTimeout = kSendTimeout;
  if (testHooks != nullptr && testHooks->sendTimeout) {
    sendTimeout = {static_cast<time_t>(testHooks->sendTimeout->count()), 0};
  }
  if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)) != 0) {
    if (!quiet) {
      LOGE("Failed to set SO_SNDTIMEO: %s", describeErrno(errno, errorText, sizeof(errorText)));
    }
    close(sock);
    return false;
  }
  socketFd = socket_local_client_connect(sock, socketName, ANDROID_SOCKET_NAMESPACE_RESERVED,
                                         SOCK_SEQPACKET);
  if (socketFd == -1) {
    if (!quiet) {
      LOGE("Couldn't connect client socket to '%s': %s", socketName,
           describeErrno(errno, errorText, sizeof(errorText)));
    }
    close(sock);
    return false;
  }
  return true;
}

void SocketClient::receiveThread() {
  while (!stopRequested) {
    if (socketFd == -1 && !reconnect()) break;

    const SocketWatch watch = WatchSocket(socketFd);
    if (watch.epollFd < 0) {
      LOG_ERROR(watch.failedStep, watch.error);
      break;
    }
    const ReceiveEnd end =
        ReceiveUntilClosed(watch.epollFd, socketFd, &receiveBuffer, *callbacks, stopRequested);
    switch (end.how) {
      case ReceiveEnd::kPollFailed:
        LOG_ERROR("Poll error", end.error);
        break;
      case ReceiveEnd::kReceiveFailed:
        LOG_ERROR("Exiting RX thread", end.error);
        if (!stopRequested) {
          LOGI("Force onDisconnected");
          callbacks->onDisconnected();
        }
        break;
      case ReceiveEnd::kPeerClosed:
        if (!stopRequested) {
          LOGI("Socket disconnected on remote end");
          callbacks->onDisconnected();
        }
        break;
      case ReceiveEnd::kStopped:
        break;
    }

    const int closeError = closeSocket();
    if (closeError != 0) LOG_ERROR("Couldn't close socket", closeError);
    close(watch.epollFd);
  }

  if (!stopRequested) callbacks->onConnectionAbandoned();
  // This may be the last reference to the object that owns this client, whose
  // destruction then runs here: nothing of the client is touched afterwards.
  const sp<ICallbacks> last = std::move(callbacks);
}

bool SocketClient::reconnect() {
  int delayMs = kInitialBackoffMs;
  int attempt = 1;
  while (true) {
    {
      port::MutexLock lock(&stopMutex);
      (void)clock->WaitFor(&stopCondition, &stopMutex, std::chrono::milliseconds(delayMs),
                           [&] { return stopRequested.load(); });
    }
    if (stopRequested) return false;

    const bool quiet = delayMs == kInitialBackoffMs;
    if (tryConnect(quiet)) {
      LOGD("Successfully (re)connected");
      callbacks->onConnected();
      return true;
    }
    const int nextDelayMs = nextBackoffDelayMs(attempt, delayMs);
    if (!quiet) LOGW("Failed to (re)connect, next try in %d ms", nextDelayMs);
    if (++attempt > kMaxConnectAttempts) return false;
    delayMs = nextDelayMs;
  }
}

bool SocketClient::sendMessage(const void* data, size_t length) {
  const SocketUse use(this);
  if (use.fd() == -1) {
    LOGW("Tried sending a message, but don't have a valid socket handle");
    return false;
  }
  if (length == 0) {
    // The peer would read an empty packet as the end of the connection.
    LOGW("Refusing to send an empty packet");
    return false;
  }
  if (testHooks != nullptr && testHooks->beforeSend) testHooks->beforeSend(use.fd());
  // MSG_NOSIGNAL: a peer that has gone away fails the send with EPIPE instead
  // of ending the process with SIGPIPE.
  const ssize_t sent = send(use.fd(), data, length, MSG_NOSIGNAL);
  if (sent < 0) {
    char errorText[64];
    LOGE("Failed to send %zu bytes of data: %s", length,
         describeErrno(errno, errorText, sizeof(errorText)));
    return false;
  }
  if (sent == 0) {
    LOGW("Failed to send data; remote side disconnected");
    return false;
  }
  if (static_cast<size_t>(sent) < length) {
    LOGW("Truncated packet, tried sending %zu bytes, only %zd went through", length, sent);
    return false;
  }
  return true;
}

void SocketClient::disconnect() {
  if (inReceiveThread()) {
    LOGE("disconnect() can't be called from a receive thread callback");
    return;
  }
  if (!receiveThreadRunning()) return;

  {
    port::MutexLock lock(&stopMutex);
    stopRequested = true;
  }
  stopCondition.SignalAll();
  {
    // The receive thread reads end of file and closes the socket itself.
    const SocketUse use(this);
    if (use.fd() != -1 && shutdown(use.fd(), SHUT_RDWR) != 0) {
      LOG_ERROR("Couldn't shut down socket", errno);
    }
  }
  if (rxThread.joinable()) {
    LOGD("Waiting for RX thread to exit");
    rxThread.Join();
  }
  rxThreadId = std::thread::id();
  // A receive thread that could not poll its socket ended with it still open.
  closeSocket();
}

bool SocketClient::isConnected() const { return socketFd != -1; }

bool SocketClient::inReceiveThread() const { return rxThreadId == std::this_thread::get_id(); }

bool SocketClient::receiveThreadRunning() const { return rxThread.joinable(); }

int SocketClient::acquireSocket() {
  port::MutexLock lock(&fdMutex);
  const int fd = fdClosing ? -1 : socketFd.load();
  if (fd != -1) ++fdUsers;
  return fd;
}

void SocketClient::releaseSocket() {
  port::MutexLock lock(&fdMutex);
  if (--fdUsers == 0 && fdClosing) fdIdle.SignalAll();
}

int SocketClient::closeSocket() {
  const int fd = socketFd;
  if (fd == -1) return 0;
  {
    port::MutexLock lock(&fdMutex);
    fdClosing = true;
  }
  // Wakes a sender blocked on a full send buffer, so the wait below is short.
  shutdown(fd, SHUT_RDWR);
  port::MutexLock lock(&fdMutex);
  fdIdle.Wait(&fdMutex, [&]() REQUIRES(fdMutex) { return fdUsers <= 0; });
  const int error = close(fd) == 0 ? 0 : errno;
  socketFd = -1;
  fdClosing = false;
  return error;
}

}  // namespace chre
}  // namespace android
