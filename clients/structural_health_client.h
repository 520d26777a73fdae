// StructuralHealthClient pairs with the nanoapp that aggregates vibration PSD
// data: whenever the nanoapp becomes reachable it enables the aggregation and
// starts a DailyPoller that asks the nanoapp to flush it at once and every
// 12 hours after that. It expects no messages back and reports no metrics.
//
// Exported for a host process to create with create(); the library entry does
// not create it. Held in android::sp handles. onNanoappConnected and
// onNanoappMessage run on a binder thread (under the base's init_mutex_ on the
// HAL path, so poller replacements never overlap) or on the socket receive
// thread; the flush runs on the poller's thread with no lock of this client
// held. daily_poller_ is touched only by onNanoappConnected and the
// destructor, which must not run while the client can still be connected.
#pragma once

#include <utils/LightRefBase.h>  // before StrongPointer.h, which needs uintptr_t
#include <utils/StrongPointer.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "clients/daily_poller.h"
#include "common/clock.h"
#include "framework/nanoapp_client.h"

class StructuralHealthClient : public NanoappClient {
 public:
  // The nanoapp, and this client's host endpoint on each path.
  static constexpr uint64_t kNanoappId = 0x5A656E7472001059;
  static constexpr char16_t kHostEndpointId = 4;             // on the HAL path
  static constexpr char16_t kSocketHostEndpointId = 0x9012;  // on the socket path
  // Messages to the nanoapp, each with an empty payload; none comes back.
  static constexpr int kMessageEnableAggregation = 1;
  static constexpr int kMessageFlushAggregation = 3;

  // Builds the client and starts connecting; null when no connection attempt
  // could be started.
  static android::sp<StructuralHealthClient> create();

  // Stops and joins the poller first, then the base goes.
  ~StructuralHealthClient() override;

  // Enables the aggregation; on success replaces the poller (an immediate
  // flush and a new period), otherwise keeps the old one. A new poller whose
  // thread cannot be started is logged and dropped; the old one is kept.
  void onNanoappConnected() override;
  // Logs and drops every message: none is expected.
  void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) override;

  // Asks the nanoapp to flush the aggregation. Called on the poller's thread.
  void FlushVibrationPsdAggregation();

 protected:
  // Its pollers wait on `clock`, which must outlive the client (a test's
  // clock; create() uses the real one).
  explicit StructuralHealthClient(const ConstructionKey& key,
                                  kova::Clock* clock = kova::Clock::Real());

 private:
  // Constant after construction.
  kova::Clock* const clock_;

  std::unique_ptr<DailyPoller> daily_poller_;
};
