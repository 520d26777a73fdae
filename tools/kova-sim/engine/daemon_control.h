// The control channel between the simulated device and its CHRE daemon
// process (tools/kova-chre-daemon): one text line per packet on a
// sequenced-packet socket pair, so that a daemon in a process of its own can
// carry the simulated nanoapps' messages.
//
//   device -> daemon   send NANOAPP_ID TYPE HOST_ENDPOINT PAYLOAD
//                      a nanoapp message for the daemon's clients
//                      corrupted               a host message that fails
//                                              verification, to every client
//                      raw PAYLOAD             these bytes as one packet, to
//                                              every client
//   daemon -> device   ready                   listening on its socket
//                      connected COUNT         a client connected (COUNT so far)
//                      sent COUNT              the last send, corrupted or raw
//                                              line went to COUNT connections
//                      carried COUNT NANOAPP_ID TYPE HOST_ENDPOINT PAYLOAD
//                                              the answer to a raw line whose
//                                              bytes hold this nanoapp message
//                                              (as the library decodes them),
//                                              which went to COUNT connections
//                      message NANOAPP_ID TYPE HOST_ENDPOINT PAYLOAD
//                                              a client sent a nanoapp message
//                      error TEXT              the daemon refused a line
//
// Every line to the daemon is answered, in order, with one sent or carried
// line. NANOAPP_ID is 0x-prefixed hex, TYPE and HOST_ENDPOINT decimal,
// PAYLOAD hex bytes or "-" when empty. Plain functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace sim {

struct ControlMessage {
  enum class Kind {
    kSend,
    kReady,
    kConnected,
    kMessage,
    kError,
    kCorrupted,
    kRaw,
    kSent,
    kCarried,
  };
  Kind kind = Kind::kReady;
  uint64_t nanoappId = 0;
  uint32_t messageType = 0;
  uint16_t hostEndpoint = 0;
  std::vector<uint8_t> payload;  // kSend, kMessage, kCarried, kRaw (never empty for kRaw)
  uint64_t count = 0;            // kConnected, kSent, kCarried
  std::string text;
};

class DaemonControl {
 public:
  DaemonControl() = delete;

  // The largest line either side sends.
  static constexpr size_t kMaxLineBytes = 70000;

  static std::string Encode(const ControlMessage& message);
  // False with `error` set for a line that is not one of the forms above.
  static bool Decode(const std::string& line, ControlMessage* message, std::string* error);

  // Sends one line as one packet; false when the peer is gone.
  static bool SendLine(int fd, const std::string& line);
  // Receives one packet; false at end of file or on an error.
  static bool ReceiveLine(int fd, std::string* line);
};

}  // namespace sim
}  // namespace kova
