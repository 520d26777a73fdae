// A sequenced-packet listener on a reserved-namespace socket name
// (/dev/socket/NAME), for tests and the simulated CHRE daemon.
//
// The server moves opaque packets: it records every packet that each
// connection receives and sends packets that the owner hands it. One thread of
// its own accepts connections and reads them; every other member is safe to
// call from any thread. Connections are numbered 0, 1, 2... in the order in
// which they were accepted, across restarts. The owner must stay alive
// until every caller has returned; the destructor stops the thread, closes
// every connection and unlinks the socket path.
//
// Fault switches: StopListening() (new connections are refused at once: the
// path is gone), SetReading(false) (packets pile up in the kernel, so a peer's
// send buffer fills; for every connection or for one), CloseAfterPackets(n)
// (each connection is closed by the server once it has received n packets),
// CloseAll() (peer close of every connection). A daemon restart is CloseAll()
// + StopListening() + Start().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace sim {

class SeqpacketServer {
 public:
  using Packet = std::vector<uint8_t>;

  // Does not listen yet; see Start().
  explicit SeqpacketServer(std::string name);
  ~SeqpacketServer();
  SeqpacketServer(const SeqpacketServer&) = delete;
  SeqpacketServer& operator=(const SeqpacketServer&) = delete;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

  // Binds and listens on the path (replacing a stale socket file). False with
  // `error` set when that fails; true at once when already listening.
  bool Start(std::string* error = nullptr);
  // Removes the path and closes the listener: connect attempts fail from the
  // moment this returns. Open connections stay open.
  void StopListening();
  bool listening() const;

  // Shuts down and closes every open connection (the peer reads end of file).
  void CloseAll();
  // Closes connection `id`; false if it is not open.
  bool Close(int id);
  // Whether connections are read. While off, received packets stay queued in
  // the kernel and peer closes are not noticed.
  void SetReading(bool reading);
  // The same for connection `id` alone (the others are read as before); a
  // connection is read only while both switches are on. False if `id` is not
  // open.
  bool SetReading(int id, bool reading);
  // Closes each connection once it has received `count` packets; 0 turns the
  // switch off. Applies to open and later connections.
  void CloseAfterPackets(size_t count);

  // Sends one packet on connection `id`; false if it is not open or the send
  // fails. May block while the peer's receive queue is full.
  bool Send(int id, const Packet& packet);
  // Sends to every open connection; returns how many sends succeeded.
  size_t SendToAll(const Packet& packet);

  // Connections accepted so far, open or not.
  size_t ConnectionCount() const;
  // Ids of the connections open now.
  std::vector<int> OpenConnections() const;
  bool IsOpen(int id) const;
  // Whether the peer closed connection `id` (the server read end of file).
  bool PeerClosed(int id) const;
  // Packets received on connection `id` so far, in order.
  std::vector<Packet> Packets(int id) const;

  // Bounded waits; each returns whether the condition holds.
  bool WaitForConnections(size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForPackets(int id, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForPeerClose(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForClosed(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  // A descriptor that closes itself when the last user lets it go, so that a
  // sender never writes to a number that has been closed and reused.
  class Fd {
   public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

   private:
    const int fd_;
  };

  struct Connection {
    std::shared_ptr<Fd> fd;  // null once closed
    std::vector<Packet> packets;
    bool peerClosed = false;
    bool reading = true;
  };

  // What one poll() of Run() waits on (seqpacket_server.cc).
  struct PollSet;

  void Run();
  // Under mu_: fills `set` and `listener` with what to wait on; false once
  // stopped.
  bool Collect(PollSet* set, std::shared_ptr<Fd>* listener) EXCLUDES(mu_);
  // Waits on `set`, draining the wake-up counter when it fired; false when
  // a signal interrupted the wait.
  bool Poll(PollSet* set);
  // REQUIRES: mu_. Accepts on `listener` while it is still the server's and
  // reads each ready connection that is still open and being read.
  void Dispatch(const PollSet& set, const std::shared_ptr<Fd>& listener) REQUIRES(mu_);
  void Wake();
  // REQUIRES: mu_. Accepts every pending connection of `listener`.
  void AcceptAll(const std::shared_ptr<Fd>& listener) REQUIRES(mu_);
  // REQUIRES: mu_. Reads one packet of connection `id`; `hangUp` tells an
  // empty packet from end of file.
  void ReadOne(int id, bool hangUp) REQUIRES(mu_);
  // REQUIRES: mu_.
  void CloseLocked(Connection* connection) REQUIRES(mu_);
  std::shared_ptr<Fd> OpenFd(int id) const EXCLUDES(mu_);
  // Waits until `done()`, which runs under mu_, holds or `timeout` passes.
  template <class Predicate>
  bool WaitLocked(Predicate done, std::chrono::milliseconds timeout) const EXCLUDES(mu_);

  const std::string name_;
  const std::string path_;
  const int wakeFd_;  // eventfd; written to make Run() rebuild its poll set

  mutable port::Mutex mu_;
  // Signalled whenever a connection, packet or close is recorded.
  mutable port::CondVar changed_;
  std::shared_ptr<Fd> listener_ GUARDED_BY(mu_);
  std::map<int, Connection> connections_ GUARDED_BY(mu_);
  int nextId_ GUARDED_BY(mu_) = 0;
  bool reading_ GUARDED_BY(mu_) = true;
  size_t closeAfter_ GUARDED_BY(mu_) = 0;
  bool stop_ GUARDED_BY(mu_) = false;

  std::thread thread_;  // runs Run(); started by the constructor
};

}  // namespace sim
}  // namespace kova
