// A CHRE daemon for tests and the simulated device: the far end of the
// socket path of the nanoapp clients.
//
// FakeChreDaemon listens on a reserved-namespace sequenced-packet socket
// (/dev/socket/NAME, through SeqpacketServer) and speaks the CHRE host
// protocol with the project's codec. It answers every NanoappListRequest with
// a NanoappListResponse of the nanoapp IDs it was given, records every
// NanoappMessage that a client sends and runs an optional hook for each, so
// that a simulated nanoapp can answer. It sends nanoapp messages, nanoapp
// lists, corrupted buffers or any bytes to one connection or to all, and has
// fault switches that a test flips while clients run: refuse connections
// (connect fails with ECONNREFUSED), close each connection after N packets,
// stop reading all connections or one (the client's send buffer fills), drop
// connections, stop and start listening (a daemon restart).
//
// A packet hook (SetPacketHook) sees every packet as it crosses: each one
// received, before it is handled, and each one sent, before it goes out, so
// that what a peer does in answer always comes after it. Describe() says what
// a packet holds, as the daemon reads it.
//
// Connections are numbered 0, 1, 2... in the order in which they were
// accepted, across restarts. Every packet that arrives is handled on a thread
// of the daemon's own (one per connection, in arrival order); the hook runs
// there with no lock of the daemon held and may call any member.
//
// Ownership: the daemon owns its server and threads; the destructor stops the
// threads, closes every connection and removes the socket path. Every member
// is safe to call from any thread; all waits are bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "sim/seqpacket_server.h"

namespace kova {
namespace sim {

class FakeChreDaemon {
 public:
  using Packet = SeqpacketServer::Packet;

  // The host endpoint of a nanoapp message meant for every host client.
  static constexpr uint16_t kBroadcastHostEndpoint = 0xFFFF;
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // One NanoappMessage as a client sent it.
  struct ReceivedMessage {
    int connection = -1;
    uint64_t nanoappId = 0;
    uint32_t messageType = 0;
    uint16_t hostEndpoint = 0;
    std::vector<uint8_t> payload;
    uint32_t permissions = 0;
    uint32_t messagePermissions = 0;
    bool wokeHost = false;
    bool isReliable = false;
    uint32_t messageSequenceNumber = 0;
  };
  // Run for each received NanoappMessage, after it was recorded.
  using MessageHook = std::function<void(const ReceivedMessage&)>;
  // `connection` of a packet sent to every open connection.
  static constexpr int kEveryConnection = -1;
  // Run for every packet that the daemon receives (`received`, before it is
  // handled) or sends (before the send, and only while the connection, or
  // for kEveryConnection some connection, is open), on the thread that
  // receives or sends it, with no lock of the daemon held.
  using PacketHook =
      std::function<void(bool received, int connection, const std::vector<uint8_t>& packet)>;

  // What a packet holds.
  struct PacketContent {
    enum class Kind { kUndecodable, kNanoappMessage, kListRequest, kListResponse, kOther };
    Kind kind = Kind::kUndecodable;
    ReceivedMessage message;  // kNanoappMessage
  };

  // Does not listen yet; see Start(). Answers list requests with no nanoapps
  // until SetNanoapps().
  explicit FakeChreDaemon(std::string socketName);
  ~FakeChreDaemon();
  FakeChreDaemon(const FakeChreDaemon&) = delete;
  FakeChreDaemon& operator=(const FakeChreDaemon&) = delete;

  const std::string& name() const { return server_.name(); }

  // Listening. Start() binds and listens (false with `error` set when that
  // fails); while connections are refused it only remembers to listen once
  // the refusal ends. StopListening(): connects fail (ENOENT) from its
  // return; open connections stay. Restart() drops every connection, stops
  // listening and starts again, as a daemon that restarted.
  bool Start(std::string* error = nullptr) EXCLUDES(control_mu_);
  void StopListening() EXCLUDES(control_mu_);
  bool Restart(std::string* error = nullptr) EXCLUDES(control_mu_);
  bool listening() const { return server_.listening(); }

  // Closes every open connection, or one; the clients read end of file.
  void DropConnections();
  bool DropConnection(int connection);

  // The nanoapp IDs of every later NanoappListResponse, in order (an ID may
  // repeat).
  void SetNanoapps(std::vector<uint64_t> nanoappIds) EXCLUDES(mu_);
  void SetMessageHook(MessageHook hook) EXCLUDES(mu_);
  void SetPacketHook(PacketHook hook) EXCLUDES(mu_);

  // Fault switches, each in effect until switched back.
  // While on, the socket path exists but nobody listens on it: connects fail
  // with ECONNREFUSED. Off returns to listening if Start() was the last word.
  bool SetRefuseConnections(bool refuse, std::string* error = nullptr) EXCLUDES(control_mu_);
  // Closes each connection once it has received `count` packets (0: off).
  // The packets are still handled, but answers to a closed connection fail.
  void CloseAfterPackets(size_t count) { server_.CloseAfterPackets(count); }
  // While off, packets pile up unread in the kernel.
  void SetReading(bool reading) { server_.SetReading(reading); }
  // The same for one connection, while the daemon reads the others; false if
  // it is not open. A connection is read only while both switches are on.
  bool SetReading(int connection, bool reading) { return server_.SetReading(connection, reading); }

  // Sending. The "To" forms send to one connection and return whether the
  // whole packet went out; the others send to every open connection and
  // return how many sends succeeded.
  size_t SendNanoappMessage(uint64_t nanoappId, uint32_t messageType,
                            const std::vector<uint8_t>& payload,
                            uint16_t hostEndpoint = kBroadcastHostEndpoint);
  bool SendNanoappMessageTo(int connection, uint64_t nanoappId, uint32_t messageType,
                            const std::vector<uint8_t>& payload,
                            uint16_t hostEndpoint = kBroadcastHostEndpoint);
  // An unsolicited NanoappListResponse with these IDs.
  size_t SendNanoappList(const std::vector<uint64_t>& nanoappIds);
  bool SendNanoappListTo(int connection, const std::vector<uint64_t>& nanoappIds);
  size_t SendCorrupted();
  bool SendCorruptedTo(int connection);
  size_t SendRaw(const Packet& packet);
  bool SendRawTo(int connection, const Packet& packet);

  // The packets that the daemon sends.
  static Packet NanoappListPacket(const std::vector<uint64_t>& nanoappIds);
  static Packet NanoappMessagePacket(uint64_t nanoappId, uint32_t messageType,
                                     const std::vector<uint8_t>& payload,
                                     uint16_t hostEndpoint = kBroadcastHostEndpoint);
  // A NanoappMessage whose root offset points past its end: it fails
  // verification.
  static Packet CorruptedPacket();
  // Whether `packet` decodes, as a client decodes what it receives, to a
  // NanoappMessage; fills `message` (its connection stays -1) when it does.
  static bool DecodeNanoappMessage(const Packet& packet, ReceivedMessage* message);
  // Decodes `packet` with the host protocol's decoder.
  static PacketContent Describe(const Packet& packet);

  // Records.
  std::vector<ReceivedMessage> Messages() const EXCLUDES(mu_);
  size_t MessageCount() const EXCLUDES(mu_);
  // NanoappListRequests received, and those answered (the response went out).
  size_t ListRequests() const EXCLUDES(mu_);
  size_t ListRequestsAnswered() const EXCLUDES(mu_);
  // Received packets that failed verification, and verified ones of a type
  // the daemon does not act on.
  size_t UndecodablePackets() const EXCLUDES(mu_);
  size_t OtherPackets() const EXCLUDES(mu_);
  // Packets handled so far, each counted once its hook has returned.
  size_t HandledPackets() const EXCLUDES(mu_);
  size_t ConnectionsAccepted() const { return server_.ConnectionCount(); }
  std::vector<int> OpenConnections() const { return server_.OpenConnections(); }
  bool IsOpen(int connection) const { return server_.IsOpen(connection); }
  // Whether the client closed the connection (the daemon read end of file).
  bool PeerClosed(int connection) const { return server_.PeerClosed(connection); }
  // The raw packets received on one connection, in order.
  std::vector<Packet> Packets(int connection) const { return server_.Packets(connection); }

  // Bounded waits; each returns whether the condition holds.
  bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const
      EXCLUDES(mu_);
  bool WaitForListRequests(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const
      EXCLUDES(mu_);
  bool WaitForListRequestsAnswered(size_t count,
                                   std::chrono::milliseconds timeout = kDefaultWait) const
      EXCLUDES(mu_);
  bool WaitForHandledPackets(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const
      EXCLUDES(mu_);
  bool WaitForConnections(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const {
    return server_.WaitForConnections(count, timeout);
  }
  bool WaitForPeerClose(int connection, std::chrono::milliseconds timeout = kDefaultWait) const {
    return server_.WaitForPeerClose(connection, timeout);
  }

 private:
  // Body of the thread that notices new connections and starts their readers.
  void WatchConnections();
  // Body of the reader of one connection.
  void ReadConnection(int connection);
  void Handle(int connection, const Packet& packet) EXCLUDES(mu_);
  // Every send goes through these two, which run the packet hook first.
  bool SendTo(int connection, const Packet& packet) EXCLUDES(mu_);
  size_t SendToEvery(const Packet& packet) EXCLUDES(mu_);
  void RunPacketHook(bool received, int connection, const Packet& packet) EXCLUDES(mu_);
  template <class Predicate>
  bool WaitFor(Predicate done, std::chrono::milliseconds timeout) const EXCLUDES(mu_);
  // REQUIRES: control_mu_. Closes the refusing socket and removes the path.
  void EndRefusal() REQUIRES(control_mu_);

  SeqpacketServer server_;
  // Set by the destructor; the threads end at their next poll.
  std::atomic<bool> stopping_{false};

  // Serialises the listening controls. Lock order: control_mu_ before the
  // server's own lock; mu_ is never held with it.
  port::Mutex control_mu_;
  bool want_listening_ GUARDED_BY(control_mu_) = false;
  // A socket bound to the path without listening, while refusing; else -1.
  int refusing_fd_ GUARDED_BY(control_mu_) = -1;

  mutable port::Mutex mu_;
  // Signalled whenever a record changes.
  mutable port::CondVar changed_;
  std::vector<uint64_t> nanoapps_ GUARDED_BY(mu_);
  std::shared_ptr<const MessageHook> hook_ GUARDED_BY(mu_);
  std::shared_ptr<const PacketHook> packet_hook_ GUARDED_BY(mu_);
  std::vector<ReceivedMessage> messages_ GUARDED_BY(mu_);
  size_t list_requests_ GUARDED_BY(mu_) = 0;
  size_t list_requests_answered_ GUARDED_BY(mu_) = 0;
  size_t undecodable_ GUARDED_BY(mu_) = 0;
  size_t other_ GUARDED_BY(mu_) = 0;
  size_t handled_ GUARDED_BY(mu_) = 0;

  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as it ends
  };
  // Owned by the watcher thread while it runs, then by the destructor.
  std::vector<Reader> readers_;
  std::thread watcher_;
};

}  // namespace sim
}  // namespace kova
