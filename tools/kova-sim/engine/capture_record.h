// CaptureRecord: one line of a capture (sim/scenarios/capture.md): a message
// that crossed the transport between the library and the context hub, or a
// change of the display's state. CaptureLine reads and writes its text form;
// CaptureWriter writes a capture as kova-sim runs, CaptureReader reads one
// back (for kova-sim's `replay` step and kova-msg's `decode`).
//
// A plain value; copy freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace engine {

struct CaptureRecord {
  enum class Kind {
    kHalMessage,  // a context hub HAL ContextHubMessage: its fields, `bytes` its payload
    kPacket,      // a host message on the daemon's socket: `bytes` the whole packet
    kDisplay,     // the display's state file now reads `text`
  };
  enum class Direction {
    kToHost,  // from a nanoapp (or the daemon) to the library
    kToHub,   // from the library to a nanoapp (or the daemon)
  };
  // `client` of a packet that the daemon sent to every connected client.
  static constexpr int kEveryClient = -1;
  // The HAL's host endpoint of a message for every endpoint; the default.
  static constexpr uint16_t kBroadcastEndpoint = 0xFFFF;

  int line = 0;                // in its file, from 1; 0 for a record not read from one
  std::optional<double> time;  // seconds since the capture began, when given
  Kind kind = Kind::kHalMessage;
  Direction direction = Direction::kToHost;

  // kHalMessage: required. kPacket: what kova-sim read from the packet when
  // it holds a nanoapp message (for grep and replay's checks), if given.
  std::optional<uint64_t> nanoappId;
  std::optional<uint32_t> messageType;

  // kHalMessage only.
  uint16_t hostEndpoint = kBroadcastEndpoint;
  std::vector<std::string> permissions;
  bool reliable = false;
  uint32_t sequenceNumber = 0;

  // kPacket only: the daemon's connection (from 0, in the order the daemon
  // accepted them), kEveryClient, or none when not given.
  std::optional<int> client;

  std::vector<uint8_t> bytes;  // the payload (kHalMessage) or the packet (kPacket)
  std::string text;            // kDisplay: the state file's whole text
};

}  // namespace engine
}  // namespace kova
