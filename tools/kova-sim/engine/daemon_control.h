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
//                      replay PAYLOAD          a captured packet, to every
//                                              client unless it is a nanoapp
//                                              list (answered with replayed)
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
//                      packet DIRECTION CONNECTION NANOAPP_ID TYPE PAYLOAD
//                                              a packet crossed the socket
//                                              (only with --capture=on)
//                      replayed COUNT KIND NANOAPP_ID TYPE HOST_ENDPOINT PAYLOAD
//                                              the last replay line went to
//                                              COUNT connections (one per
//                                              replay line)
//
// Every line to the daemon is answered, in order, with one sent, carried or
// replayed line. NANOAPP_ID is 0x-prefixed hex, TYPE and HOST_ENDPOINT
// decimal, PAYLOAD hex bytes or "-" when empty. In packet and replayed lines,
// NANOAPP_ID, TYPE (and HOST_ENDPOINT) are those of the nanoapp message that
// the packet holds, or "-" when it holds none; DIRECTION is to_host (the
// daemon sent it) or to_hub (a client sent it); CONNECTION is the daemon's
// connection number or "all" for a packet sent to every connection; KIND is
// message, list (a nanoapp list response, not sent) or other, and PAYLOAD is
// the nanoapp message's payload. Plain functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace engine {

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
    kPacket,
    kReplay,
    kReplayed,
  };
  // `connection` of a packet sent to every connection.
  static constexpr int kEveryConnection = -1;
  Kind kind = Kind::kReady;
  uint64_t nanoappId = 0;
  uint32_t messageType = 0;
  uint16_t hostEndpoint = 0;
  // kSend, kMessage, kCarried, kReplayed; kRaw, kReplay, kPacket: the packet
  // (never empty)
  std::vector<uint8_t> payload;
  uint64_t count = 0;  // kConnected, kSent, kCarried, kReplayed
  std::string text;
  // kPacket: the packet went from the daemon (else from a client), on
  // `connection`.
  bool toHost = false;
  int connection = 0;
  // kPacket, kReplayed: the packet holds a nanoapp message, whose nanoappId
  // and messageType (and, for kReplayed, hostEndpoint and payload) are set.
  bool holdsMessage = false;
  // kReplayed: the packet was a nanoapp list, which the daemon did not send.
  bool nanoappList = false;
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

}  // namespace engine
}  // namespace kova
