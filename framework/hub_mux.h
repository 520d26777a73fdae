// HubMux gives the process a single context hub HAL client and fans the HAL's
// callbacks out to the NanoappClients that registered on the HAL path.
//
// A class of statics, never instantiated. It owns the HalClient and the one
// callback object registered with the HAL; clients reach the HAL client
// through GetHalClient(). Every operation is safe to call from any thread.
// How a client's registration and its destruction meet: the Lifetimes in
// framework/nanoapp_client.h.
//
// Lock order: the callback's registry lock (shared during every fan-out)
// before a client's init_mutex_ before the HAL client's own locks.
// hal_client_mutex_ is only taken in CreateHalClient and never together with
// the registry lock. The registry lock prefers writers (port::SharedMutex): a
// fan-out reached from inside another on the same thread (a HAL that calls
// back from inside a client's call into it) is covered by the outer hold and
// takes it no second time, and no fan-out waits for another thread's.
#pragma once

#include <atomic>
#include <memory>

#include "chre/hal_client.h"
#include "port/mutex.h"

class NanoappClient;

class HubMux {
 public:
  HubMux() = delete;

  // Creates the process's HAL client on the first successful call; a failed
  // creation is retried by the next call. True when the HAL client exists.
  static bool CreateHalClient() EXCLUDES(hal_client_mutex_);

  // True when the HAL client exists and is connected to the HAL right now.
  static bool IsHalClientAvailable();

  // The HAL client, or null before it was created. Set once, kept until exit.
  static android::chre::HalClient* GetHalClient();

  // Asks the HAL client to connect in the background; the result reaches
  // `callback`, which must stay alive until it has been told: later, on the
  // HAL client's background-connection thread, or before this returns, on
  // the calling thread (the state of a connection already tried, or false
  // for a request that the HAL client could not take).
  // REQUIRES: CreateHalClient() returned true.
  static void ConnectInBackground(android::chre::HalClient::BackgroundConnectionCallback& callback);

  // Adds a client to the fan-out (in registration order, duplicates kept).
  // Must not be called from code that a HAL callback runs.
  static void RegisterNanoappClient(NanoappClient* client);

  // Removes every registration of `client`, waiting for the fan-outs that
  // are running. Called by NanoappClient::StartDestruction (the Lifetimes in
  // nanoapp_client.h, 3).
  // REQUIRES: not on a thread that runs a HAL callback (a fan-out holds the
  // registry lock shared while it runs).
  static void UnregisterNanoappClient(NanoappClient* client);

 private:
  // Set once hal_client_ exists, under hal_client_mutex_; read without it.
  static std::atomic<bool> is_hal_client_available_;

  static port::SharedMutex hal_client_mutex_;
  // Written once under hal_client_mutex_ before is_hal_client_available_ is
  // set; read without the lock after that, so not GUARDED_BY.
  static std::unique_ptr<android::chre::HalClient> hal_client_;
};
