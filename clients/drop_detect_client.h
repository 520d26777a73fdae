// DropDetectClient pairs with the drop_detect nanoapp: it enables the nanoapp
// whenever the nanoapp becomes reachable, decodes each drop report (payload
// versions V2 to V6), logs it and reports it as vendor atom 100031.
//
// Created once per process through create() and held in an android::sp
// handle. It keeps no state between messages: onNanoappConnected and
// onNanoappMessage run on a binder thread (HAL path) or the socket receive
// thread (socket path) and take no lock; reportDropEvent is safe from any
// thread.
#pragma once

#include <cstdint>
#include <vector>

// Needs <cstdint> first.
#include <utils/StrongPointer.h>

#include "clients/drop_event.h"
#include "framework/nanoapp_client.h"

class DropDetectClient : public NanoappClient {
 public:
  // The nanoapp, and this client's host endpoint on each path.
  static constexpr uint64_t kNanoappId = 0x5A656E7472001010;
  static constexpr char16_t kHostEndpointId = 1;             // on the HAL path
  static constexpr char16_t kSocketHostEndpointId = 0x9010;  // on the socket path
  // Messages to the nanoapp, each with an empty payload.
  static constexpr int kMessageEnable = 1;
  // Messages from the nanoapp.
  static constexpr uint32_t kMessageEnabled = 2;
  static constexpr uint32_t kMessageDisabled = 4;
  static constexpr uint32_t kMessageDropV2 = 6;
  static constexpr uint32_t kMessageDropV3 = 7;
  static constexpr uint32_t kMessageDropV4 = 8;
  static constexpr uint32_t kMessageDropV5 = 9;
  static constexpr uint32_t kMessageDropV6 = 10;

  // Builds a client and starts connecting it; null when no connection of any
  // kind could be started.
  static android::sp<DropDetectClient> create();

  ~DropDetectClient() override;

  void onNanoappConnected() override;
  void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) override;

  // Logs one event line by line and reports it as atom 100031. Does nothing
  // for an event that is not valid.
  static void reportDropEvent(const DropEvent& event);

 protected:
  // Built through create() (NanoappClient::Make).
  explicit DropDetectClient(const ConstructionKey& key);
};
