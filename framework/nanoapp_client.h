// NanoappClient is the base of every feature client: one object talks to one
// nanoapp, over the process's context hub HAL client (through HubMux) or, when
// that cannot be used, over its own CHRE socket client. It finds out that the
// nanoapp is present, registers the client's host endpoint, sends messages and
// hands every message of its nanoapp to the feature through onNanoappMessage.
//
// Paths: a client connects on one path only and stays on it. It takes the HAL
// path when the background HAL connection reports success, the socket path
// when it falls back. A socket-path client always sends over its socket; a
// HAL-path client sends over the HAL while the process's HAL client is
// connected and otherwise fails at once (see SendNanoappMessage).
//
// Threads: the HAL client's background-connection thread (onInitialization),
// binder threads (InitializeNanoapp, onNanoappMessage, through HubMux), the
// socket receive thread (onConnected, onMessageReceived and the handlers),
// one detached disconnect thread, and feature threads (SendNanoappMessage).
// Lock order: HubMux's registry lock (shared) before init_mutex_ before the
// HAL client's own locks. socket_mutex_ is never held with another lock of
// this class and never while a callback of this class runs.
//
// Lifetimes. The one account of how a client lives and dies; read it before
// writing a feature client (HubMux and SocketClient refer here).
//  1. Building: a client is reference counted (android::sp, through the
//     ICallbacks base) and built only by Make<Feature>(): a feature's
//     constructor takes a ConstructionKey, which only Make can make. Make
//     builds a Managed<Feature>, a final class whose destructor calls
//     StartDestruction before any part of the client goes. A feature's
//     create() holds Make's handle while it calls ConnectToNanoapp.
//  2. References besides the owner's handle, by path_ (the path record).
//     kPending: the client itself (pending_connection_self_), from
//     ConnectToNanoapp until onInitialization takes it and, at its end,
//     lets it go; the HAL client keeps only a plain pointer to its
//     callback. kSocket: the socket client, from connectInBackground until
//     its receive thread ends, and the disconnect thread while it runs.
//     kHal and kNone: none. The last reference may go on any of these
//     threads; the destruction then runs there.
//  3. Hub registration: from onInitialization(true) on, HubMux's fan-out
//     holds a plain pointer to the client (is_hub_registered_ says so).
//     StartDestruction takes it out before any part of the client goes,
//     waiting for the fan-outs that run (until then they may still call
//     it). So a client must not be destroyed on a thread that runs a HAL
//     callback.
//  4. Ending the socket path: the receive thread's reference keeps a
//     socket-path client alive, whatever its owner's handle, until the
//     thread ends. An owner that ends the client calls DisconnectSocket(),
//     as the disconnect thread does when the nanoapp is missing;
//     socket_mutex_ serialises the two with connectInBackground.
//  5. Inside a fan-out (onNanoappConnected and onNanoappMessage on the HAL
//     path), which may reach a client whose last reference has just gone, a
//     feature must not register with HubMux, take a new strong reference to
//     its client, nor drop the last reference to any client.
//     onNanoappConnected runs under init_mutex_: it must not call
//     InitializeNanoapp.
//  6. A feature that runs threads of its own stops and joins them first
//     thing in its destructor, while every part of the client still exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "chre/hal_client.h"
#include "chre/protocol/host_protocol_host.h"
#include "chre/socket_client.h"
#include "port/mutex.h"

class HubMux;

class NanoappClient : public android::chre::IChreMessageHandlers,
                      public android::chre::SocketClient,
                      public android::chre::SocketClient::ICallbacks,
                      public android::chre::HalClient::BackgroundConnectionCallback {
 public:
  // The first argument of every client constructor. Only Make can make one,
  // so a client cannot be built any other way (with new, or on the stack);
  // a constructor passes the key that it got on to its base.
  class ConstructionKey {
   public:
    ConstructionKey(const ConstructionKey&) = delete;
    ConstructionKey& operator=(const ConstructionKey&) = delete;

   private:
    friend class NanoappClient;
    ConstructionKey() {}
  };

  // Builds a client of class Feature, which derives from NanoappClient, is
  // not final and has a public or protected constructor taking a
  // ConstructionKey and then `args`. The object is a Managed<Feature>
  // (Lifetimes, 1). A feature's create() builds its object with this and
  // then calls ConnectToNanoapp().
  template <class Feature, class... Args>
  static android::sp<Feature> Make(Args&&... args) {
    return android::sp<Feature>(
        new Managed<Feature>(ConstructionKey(), std::forward<Args>(args)...));
  }

  NanoappClient(const ConstructionKey& key, uint64_t nanoappId, char16_t hostEndpointId);
  ~NanoappClient() override;
  NanoappClient(const NanoappClient&) = delete;
  NanoappClient& operator=(const NanoappClient&) = delete;

  // Starts connecting on the HAL path, or on the socket path when no HAL
  // client can be created. True when an attempt is under way: false when
  // the client was told at once (on this thread) that the HAL cannot be used
  // and its socket client could not start either, or when no HAL client
  // exists and the socket client could not start. Called once.
  // REQUIRES: the caller holds a strong reference to this client.
  bool ConnectToNanoapp() EXCLUDES(socket_mutex_);

  // HAL path: registers the host endpoint and calls onNanoappConnected, once
  // unless `force`. Called by HubMux's callback on binder threads.
  void InitializeNanoapp(bool force) EXCLUDES(init_mutex_);

  // Sends one message to the nanoapp on the path that this client took. On
  // the HAL path the message carries this client's own endpoint ID and
  // `hostEndpointId` is not used; while the HAL is disconnected (also while
  // it reconnects) the message goes to this client's own socket client,
  // which was never connected, and fails at once with its warning: nothing
  // waits for the HAL to come back. On the socket path it carries
  // `hostEndpointId`. Before the client took a path, or when its socket
  // client could not start, nothing is sent and the result is false. True
  // when the transport took the message. Safe from any thread.
  bool SendNanoappMessage(char16_t hostEndpointId, int messageType, const void* data,
                          unsigned size);

  // Ends the socket path for good: the socket client disconnects and does
  // not reconnect, as when the nanoapp is missing (Lifetimes, 4). Safe
  // beside the disconnect thread. Does nothing on the HAL path.
  // REQUIRES: not on the socket's receive thread.
  void DisconnectSocket() EXCLUDES(socket_mutex_);

  uint64_t GetNanoappId() const { return nanoapp_id_; }
  char16_t GetHostEndpointId() const { return host_endpoint_id_; }

  // Socket path, on the receive thread.
  void handleNanoappMessage(const chre::fbs::NanoappMessageT& message) override;
  void handleNanoappListResponse(const chre::fbs::NanoappListResponseT& response) override;
  void onConnected() override;
  void onMessageReceived(const void* data, size_t length) override;

  // Implemented by each feature. Both run on a binder thread (HAL path,
  // onNanoappConnected under init_mutex_) or on the receive thread (socket
  // path). On the HAL path they run inside a fan-out: Lifetimes, 5.
  virtual void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) = 0;
  virtual void onNanoappConnected() = 0;

  // The result of the background HAL connection.
  void onInitialization(bool isConnected) override EXCLUDES(socket_mutex_);

 private:
  friend class HubMux;

  // The path that the client took. Every change happens once, in this order:
  // kPending to kHal (onInitialization(true)), or kPending to kSocket (the
  // fall-back starts the socket client) and, if that cannot start, on to
  // kNone.
  enum class Path : uint8_t {
    kPending,  // no path yet: connecting to the HAL, or never connected
    kHal,      // registered with HubMux after the HAL connection succeeded
    kSocket,   // fell back: the socket client runs (or is starting)
    kNone,     // fell back, but the socket client could not start: idle
  };

  template <class Feature>
  class Managed final : public Feature {
   public:
    template <class... Args>
    explicit Managed(const ConstructionKey& key, Args&&... args)
        : Feature(key, std::forward<Args>(args)...) {}
    ~Managed() override { static_cast<NanoappClient*>(this)->StartDestruction(); }
  };

  // First thing in the destruction of every client, on the thread that
  // released its last reference: shows ThreadSanitizer that the destruction
  // follows every release of a reference (see nanoapp_client.cc), then takes
  // the client out of HubMux's fan-out (Lifetimes, 3).
  // REQUIRES: not on a thread that runs a HAL callback.
  void StartDestruction();

  // Starts the socket path; logs and returns false when it cannot start.
  bool ConnectSocket() EXCLUDES(socket_mutex_);

  bool SendOverHal(int messageType, const void* data, unsigned size);
  bool SendOverSocket(char16_t hostEndpointId, int messageType, const void* data, unsigned size);

  // Constant after construction.
  const uint64_t nanoapp_id_;
  const char16_t host_endpoint_id_;

  // Written by ConnectToNanoapp's path (the connecting thread, the HAL
  // background connection); read by every sender.
  std::atomic<Path> path_{Path::kPending};
  // Set by HubMux::RegisterNanoappClient; cleared by StartDestruction
  // (Lifetimes, 3).
  std::atomic<bool> is_hub_registered_{false};
  // Set once, on the receive thread, by the first nanoapp list that lacks the
  // nanoapp (cleared again only when the disconnect thread could not be
  // started).
  std::atomic<bool> is_disconnect_scheduled_{false};

  // This client while its HAL background connection is pending (Lifetimes,
  // 2): set by ConnectToNanoapp before the HAL client can call
  // onInitialization, which takes it. No lock: the HAL client's queue of
  // callbacks orders the two.
  android::sp<android::chre::SocketClient::ICallbacks> pending_connection_self_;

  // Held by InitializeNanoapp, and so around onNanoappConnected on the HAL
  // path.
  port::Mutex init_mutex_;
  bool is_initialized_ GUARDED_BY(init_mutex_) = false;

  // Guards no member of this class: it serialises the socket client's
  // connectInBackground and disconnect. The receive thread may ask for the
  // disconnect before connectInBackground has returned, and an owner may end
  // the client beside the disconnect thread.
  port::Mutex socket_mutex_;
};
