// The transport to the CHRE daemon: a sequenced-packet Unix socket in the
// Android reserved namespace, one receive thread per client that hands every
// packet to an ICallbacks object and reconnects with back-off when the peer
// goes away.
//
// Ownership: the owner of a SocketClient (in this library, a nanoapp client
// that derives from it) calls connect/connectInBackground and disconnect, one
// call at a time, from any thread but the receive thread. A successful connect
// call makes the client hold a strong reference to the callbacks until the
// receive thread ends. sendMessage and isConnected are safe to call from any
// thread, including the receive thread inside a callback. Every callback runs
// on the receive thread, with no lock of this class held. The back-off waits
// are on a kova::Clock, the real one unless a test gives its own (which must
// outlive the client). How a nanoapp
// client, which is its own callbacks, lives with this: the Lifetimes in
// framework/nanoapp_client.h.
#pragma once

#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/thread.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace android {
namespace chre {

class SocketClient {
 public:
  // Receives the events of one connection; held through android::sp.
  // Every operation is called only on the receive thread.
  class ICallbacks : public VirtualLightRefBase {
   public:
    // One received packet; `data` points into the client's receive buffer and
    // is valid only during the call.
    virtual void onMessageReceived(const void* data, size_t length) = 0;
    // The receive thread has just connected the socket.
    virtual void onConnected() = 0;
    // The receive thread is ending without a requested stop; no further
    // attempt will be made.
    virtual void onConnectionAbandoned() {}
    // The peer closed the connection, or a receive failed; the receive thread
    // is about to reconnect. The old descriptor is still set during the call.
    virtual void onDisconnected() {}
  };

  // Reconnection back-off, in milliseconds and attempts.
  static constexpr int kInitialBackoffMs = 250;
  static constexpr int kMaxBackoffMs = 4000;
  // Attempts up to this count keep the delay; later ones double it.
  static constexpr int kSteadyBackoffAttempts = 40;
  static constexpr int kMaxConnectAttempts = 2500;
  static constexpr size_t kReceiveBufferSize = 32768;

  // The delay before the attempt that follows failed attempt `attempt`
  // (counted from 1), which itself waited `delayMs`. An attempt is quiet (logs
  // nothing) exactly when it waited kInitialBackoffMs.
  static int nextBackoffDelayMs(int attempt, int delayMs);

  SocketClient();
  // Calls disconnect(). Must not run inside a callback. It may run on the
  // receive thread only as that thread ends, when its release of the
  // callbacks drops the last reference to the object that owns this client
  // (a client that is its own callbacks); the thread is then let go instead
  // of joined.
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Connects on the calling thread, then starts the receive thread; the first
  // connection does not call onConnected. False if the socket cannot be
  // reached or the arguments are refused.
  bool connect(const char* socketName, const sp<ICallbacks>& callbacks);
  // Starts the receive thread, which connects after the first back-off delay
  // and then calls onConnected.
  bool connectInBackground(const char* socketName, const sp<ICallbacks>& callbacks);
  // Stops the receive thread and waits for it; refused on the receive thread.
  // Calls neither onDisconnected nor onConnectionAbandoned.
  void disconnect();
  bool isConnected() const;
  // Sends one whole packet; true if all `length` bytes went out. Blocks for at
  // most the send time-out (3 s) while the send buffer is full, then fails
  // with EAGAIN; disconnect() and the receive thread's close end the wait at
  // once (EPIPE). The send buffer fills with the packets that the peer has
  // not read yet (how many fit: socket_client.cc, at kSendBufferSize).
  bool sendMessage(const void* data, size_t length);

 protected:
  // Seams for tests. Production code uses the public constructor, which sets
  // none of them and waits on the real clock.
  struct TestHooks {
    // Runs in sendMessage after it has taken the descriptor `fd`, just before
    // the send, so that a test can hold a sender there.
    std::function<void(int fd)> beforeSend;
    // The send time-out of every connection instead of 3 s, so that a test
    // can hold a sender on a full send buffer until it ends the wait itself.
    std::optional<std::chrono::seconds> sendTimeout;
  };
  // `backoffClock` times the back-off waits.
  explicit SocketClient(TestHooks hooks, kova::Clock* backoffClock = kova::Clock::Real());

 private:
  bool doConnect(const char* socketName, const sp<ICallbacks>& callbacks, bool inBackground);
  // One attempt to open and connect the socket; `quiet` suppresses its error
  // lines. On success the connected socket is socketFd.
  bool tryConnect(bool quiet);
  // Body of rxThread: for each connection (reconnecting first when there is
  // none), watches the socket, then receives until the connection closes;
  // logs how it ended and closes the socket.
  void receiveThread();
  // On the receive thread: waits and retries until connected (true), stopped
  // or out of attempts (false).
  bool reconnect() EXCLUDES(stopMutex);
  bool inReceiveThread() const;
  bool receiveThreadRunning() const;

  // Senders, disconnect() and the closer of socketFd coordinate through these:
  // a user of the descriptor holds a use from reading socketFd until its last
  // system call on it, and the descriptor is closed only once no use is held,
  // so nobody reaches a descriptor after it was closed (and perhaps reused by
  // another open).
  //
  // Takes a use of socketFd and returns it; -1 (no use taken) when there is no
  // socket or it is being closed.
  int acquireSocket() EXCLUDES(fdMutex);
  void releaseSocket() EXCLUDES(fdMutex);
  // Shuts socketFd down (waking a sender blocked on a full send buffer), waits
  // until no use is held, closes it and sets -1. Returns 0, or the errno of a
  // failed close. Called by the receive thread, or by the owner while no
  // receive thread runs.
  int closeSocket() EXCLUDES(fdMutex);
  class SocketUse;

  // Constant after construction.
  const std::unique_ptr<const TestHooks> testHooks;  // null in production
  kova::Clock* const clock;
  // Every packet is received into it; allocated once, its bytes written only
  // by the receive thread.
  std::vector<uint8_t> receiveBuffer;

  // Synchronise themselves.
  //
  // Connected socket descriptor, -1 when none. Set by tryConnect (on the
  // connecting thread or the receive thread); set to -1 only by closeSocket.
  std::atomic<int32_t> socketFd{-1};
  // The id of the running receive thread, written by that thread first thing
  // and cleared by disconnect() after it was joined, so that
  // inReceiveThread() never reads rxThread while the connecting thread
  // assigns it.
  std::atomic<std::thread::id> rxThreadId{};
  // A disconnect was asked for. Set to true by disconnect() while it holds
  // stopMutex, so that the back-off wait, which tests it under stopMutex,
  // cannot miss the wake-up; cleared without the lock by a connect call
  // before it starts the receive thread; read without the lock by the
  // receive thread. Not GUARDED_BY(stopMutex) for those unlocked accesses.
  std::atomic<bool> stopRequested{false};

  // Held only for the back-off wait and for setting stopRequested; never while
  // another lock is taken or a callback runs.
  port::Mutex stopMutex;
  // Wakes the receive thread out of its back-off wait.
  port::CondVar stopCondition;

  // Guards the uses of socketFd; never held while a system call on the socket
  // can block, and no other lock is taken under it.
  port::Mutex fdMutex;
  // Signalled when the last use is released while a close waits.
  port::CondVar fdIdle;
  int fdUsers GUARDED_BY(fdMutex) = 0;
  bool fdClosing GUARDED_BY(fdMutex) = false;

  // Owned by the connecting and disconnecting thread: written only while no
  // receive thread runs, handed to the receive thread by starting it and
  // taken back by joining it; no lock needed.
  //
  // Set by every connect call (NUL-terminated, at most 63 characters).
  char socketName[64] = {};
  // Written by a connect call before the receive thread starts, dropped by the
  // receive thread when it ends.
  sp<ICallbacks> callbacks;
  // Declared last, after everything its thread uses; the destructor joins or
  // lets go of it before any member goes.
  kova::Thread rxThread;
};

}  // namespace chre
}  // namespace android
