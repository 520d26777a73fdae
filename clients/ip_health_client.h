// IpHealthClient pairs with the ip_health nanoapp, which reports peaks in
// barometric pressure. The nanoapp is kept enabled only while the display is
// on: the client is also a DisplayStateListener and sends ENABLE or DISABLE
// as the display state changes, reporting each change that reached the
// nanoapp as atom 100046. Every peak is logged and reported as atom 100047
// with a logarithmic bucket (0 to 49) for its magnitude and its duration.
//
// Created once per process through create() and held in an android::sp
// handle; it owns the display polling thread (through the listener base) and
// stops it first thing in its destructor.
//
// Threads: onNanoappConnected runs on a binder thread under the base's
// initialization mutex (HAL path) or on the socket receive thread, one call
// at a time. onDisplayStateChange, and so enableNanoapp and
// is_nanoapp_enabled_, belong to the display polling thread alone.
// onNanoappMessage runs on a binder thread or the socket receive thread and
// reads only the scale ends, which are constant; the bucket functions and
// onBaroPeakMessage are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Needs <cstdint> first.
#include <utils/StrongPointer.h>

#include "clients/display_state_listener.h"
#include "framework/nanoapp_client.h"

class IpHealthClient : public NanoappClient, public DisplayStateListener {
 public:
  // The nanoapp, and this client's host endpoint on each path.
  static constexpr uint64_t kNanoappId = 0x5A656E7472001022;
  static constexpr char16_t kHostEndpointId = 2;             // on the HAL path
  static constexpr char16_t kSocketHostEndpointId = 0x9022;  // on the socket path
  // Messages to the nanoapp, each with an empty payload.
  static constexpr int kMessageEnable = 1;
  static constexpr int kMessageDisable = 2;
  // Messages from the nanoapp.
  static constexpr uint32_t kMessageBaroPeak = 3;

  // Buckets of the magnitude and of the duration scale.
  static constexpr int kBucketCount = 50;

  // One pressure peak as the nanoapp sends it: 8 bytes, little-endian.
  struct BaroPeak {
    static constexpr size_t kSize = 8;
    // REQUIRES: `bytes` holds at least kSize bytes.
    static BaroPeak FromBytes(const uint8_t* bytes);

    float magnitudeHpa;  // offset 0
    float durationMs;    // offset 4
  };

  // Builds a client watching the kernel's backlight state and starts
  // connecting it; null when no connection of any kind could be started.
  static android::sp<IpHealthClient> create();

  // Stops the display polling thread before anything else goes.
  ~IpHealthClient() override;

  // Starts the display polling (once); the first read of the display state
  // then enables the nanoapp if the display is on.
  void onNanoappConnected() override;
  void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& message) override;
  // On the display polling thread only: enables the nanoapp while the
  // display is ON, disables it for OFF and LP.
  void onDisplayStateChange(DisplayStateListener::DisplayState state) override;

  // Logs one peak and reports it as atom 100047.
  void onBaroPeakMessage(const BaroPeak* peak) const;

  // The bucket (0 to 49) of a magnitude in hPa, on a log scale up to 5 hPa.
  int magnitudeBucketId(float magnitudeHpa) const;
  // The bucket (0 to 49) of a duration in ms, on a log scale up to 650 ms.
  int durationBucketId(float durationMs) const;
  // The bucket of `value` among `count` equal parts of [min, max], in single
  // precision: 0 below min (and for NaN), count - 1 at max and above; 0 when
  // count is not positive.
  int getBucketId(float value, float min, float max, int count) const;

 protected:
  explicit IpHealthClient(const ConstructionKey& key);
  // Watches `displayStatePath` instead of the kernel's file. For tests only.
  IpHealthClient(const ConstructionKey& key, std::string displayStatePath);

  // Sends ENABLE or DISABLE unless the nanoapp is in that state already;
  // keeps the old state when the send fails. On the polling thread only.
  void enableNanoapp(bool enable);

  // The ends of the two scales, ln(1 + x) of the clamp bounds; constant.
  const float min_log_magnitude_;
  const float max_log_magnitude_;
  const float min_log_duration_;
  const float max_log_duration_;

 private:
  // The state last sent successfully. Only the polling thread touches it.
  bool is_nanoapp_enabled_;
};
