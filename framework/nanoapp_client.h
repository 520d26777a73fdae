// NanoappClient is the base of every feature client: one object talks to one
// nanoapp, over the process's context hub HAL client (through HubMux) or, when
// that cannot be used, over its own CHRE socket client. It finds out that the
// nanoapp is present, registers the client's host endpoint, sends messages and
// hands every message of its nanoapp to the feature through onNanoappMessage.
//
// Clients are reference counted (android::sp) through the ICallbacks base and
// live in process-lifetime handles; the socket receive thread and the
// disconnect thread hold strong references while they run.
//
// Threads: the HAL client's background-connection thread (onInitialization),
// binder threads (InitializeNanoapp, onNanoappMessage, through HubMux), the
// socket receive thread (onConnected, onMessageReceived and the handlers),
// one detached disconnect thread, and feature threads (SendNanoappMessage).
// Lock order: HubMux's registry lock (shared) before init_mutex_ before the
// HAL client's own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "chre/hal_client.h"
#include "chre/protocol/host_protocol_host.h"
#include "chre/socket_client.h"
#include "port/mutex.h"

class NanoappClient : public android::chre::IChreMessageHandlers,
                      public android::chre::SocketClient,
                      public android::chre::SocketClient::ICallbacks,
                      public android::chre::HalClient::BackgroundConnectionCallback {
 public:
  NanoappClient(uint64_t nanoappId, char16_t hostEndpointId);
  ~NanoappClient() override;
  NanoappClient(const NanoappClient&) = delete;
  NanoappClient& operator=(const NanoappClient&) = delete;

  // Starts connecting on the HAL path, or on the socket path when no HAL
  // client can be created. True when an attempt is under way.
  bool ConnectToNanoapp();

  // HAL path: registers the host endpoint and calls onNanoappConnected, once
  // unless `force`. Called by HubMux's callback on binder threads.
  void InitializeNanoapp(bool force) EXCLUDES(init_mutex_);

  // Sends one message to the nanoapp on the path that is usable now. On the
  // HAL path the message carries this client's own endpoint ID and
  // `hostEndpointId` is not used. True when the transport took the message.
  bool SendNanoappMessage(char16_t hostEndpointId, int messageType, const void* data,
                          unsigned size);

  uint64_t GetNanoappId() const { return nanoapp_id_; }

  // Socket path, on the receive thread.
  void handleNanoappMessage(const chre::fbs::NanoappMessageT& message) override;
  void handleNanoappListResponse(const chre::fbs::NanoappListResponseT& response) override;
  void onConnected() override;
  void onMessageReceived(const void* data, size_t length) override;

  // Implemented by each feature. onNanoappMessage runs on a binder thread (HAL
  // path) or the receive thread (socket path); onNanoappConnected under
  // init_mutex_ on the HAL path, so it must not call InitializeNanoapp.
  virtual void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) = 0;
  virtual void onNanoappConnected() = 0;

  // The result of the background HAL connection.
  void onInitialization(bool isConnected) override;

 private:
  // Starts the socket path; logs and returns false when it cannot start.
  bool ConnectSocket();

  port::Mutex init_mutex_;
  bool is_initialized_ GUARDED_BY(init_mutex_);
  const uint64_t nanoapp_id_;
  const char16_t host_endpoint_id_;
  // Set once, by the first nanoapp list that lacks the nanoapp.
  std::atomic<bool> is_disconnect_scheduled_;
};
