#include "sim/seqpacket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/private_namespace.h"

namespace kova {
namespace sim {

SeqpacketServer::Fd::~Fd() { close(fd_); }

SeqpacketServer::SeqpacketServer(std::string name)
    : name_(std::move(name)),
      path_(ReservedSocketPath(name_)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) {
    // Without its wake-up channel the server could neither stop nor change
    // its poll set; a test helper has no better answer than to stop here.
    perror("SeqpacketServer: eventfd");
    abort();
  }
  // Started last, because Run() uses wakeFd_, mu_ and the maps as soon as it begins.
  thread_ = std::thread([this] { Run(); });
}

SeqpacketServer::~SeqpacketServer() {
  {
    port::MutexLock lock(&mu_);
    stop_ = true;
  }
  // Run() polls without a timeout, so on an idle server the join below would hang without this
  // wake-up.
  Wake();
  thread_.join();
  {
    port::MutexLock lock(&mu_);
    if (listener_ != nullptr) {
      unlink(path_.c_str());
      listener_.reset();
    }
    for (auto& entry : connections_) {
      if (entry.second.fd != nullptr) CloseLocked(&entry.second);
    }
  }
  // Closed only after the join, since Run() polls and reads this descriptor until it returns.
  close(wakeFd_);
}

bool SeqpacketServer::Start(std::string* error) {
  port::MutexLock lock(&mu_);
  if (listener_ != nullptr) return true;
  // Reads errno, so it must be called before anything else that could overwrite the failed call's
  // error.
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + strerror(errno);
    return false;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL. On Linux sun_path has 108 bytes: a path of 107
  // characters passes and fills it with the NUL, one of 108 is refused.
  if (path_.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return fail("socket path");
  }
  memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // Non-blocking, so that the loop in AcceptAll() ends with EAGAIN instead of blocking the thread
  // while it holds mu_.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket");
  // From here on the descriptor has an owner, so the early returns below close it.
  auto listener = std::make_shared<Fd>(fd);
  unlink(path_.c_str());  // a socket file left by an earlier run
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return fail("bind");
  }
  if (listen(fd, 64) != 0) {
    // The message is built before unlink(), which may change errno.
    const bool result = fail("listen");
    unlink(path_.c_str());
    return result;
  }
  // Published only once listen() has succeeded, so listening() is never true for a socket that
  // refuses clients.
  listener_ = std::move(listener);
  Wake();
  return true;
}

void SeqpacketServer::StopListening() {
  port::MutexLock lock(&mu_);
  if (listener_ == nullptr) return;
  // Run() may still hold the old socket for a moment, but without the path no new client can reach
  // it.
  unlink(path_.c_str());
  listener_.reset();  // Run() lets its copy go when it wakes
  Wake();
}

bool SeqpacketServer::listening() const {
  port::MutexLock lock(&mu_);
  return listener_ != nullptr;
}

void SeqpacketServer::CloseAll() {
  port::MutexLock lock(&mu_);
  for (auto& entry : connections_) {
    if (entry.second.fd != nullptr) CloseLocked(&entry.second);
  }
  Wake();
}

bool SeqpacketServer::Close(int id) {
  port::MutexLock lock(&mu_);
  auto it = connections_.find(id);
  // An unknown id and a connection closed earlier give the same answer, so a second Close() of one
  // id returns false.
  if (it == connections_.end() || it->second.fd == nullptr) return false;
  CloseLocked(&it->second);
  Wake();
  return true;
}

void SeqpacketServer::SetReading(bool reading) {
  port::MutexLock lock(&mu_);
  reading_ = reading;
  Wake();
}

bool SeqpacketServer::SetReading(int id, bool reading) {
  port::MutexLock lock(&mu_);
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.fd == nullptr) return false;
  it->second.reading = reading;
  Wake();
  return true;
}

// Connections already at the limit are closed here, the others by ReadOne() when they reach it.
// With a count of 2, a connection holding 3 packets closes now and one holding 1 closes after its
// next packet.
void SeqpacketServer::CloseAfterPackets(size_t count) {
  port::MutexLock lock(&mu_);
  closeAfter_ = count;
  if (count == 0) return;
  for (auto& entry : connections_) {
    if (entry.second.fd != nullptr && entry.second.packets.size() >= count) {
      CloseLocked(&entry.second);
    }
  }
  Wake();
}

bool SeqpacketServer::Send(int id, const Packet& packet) {
  // The copy keeps the descriptor open through send(), which runs without mu_: a send that blocks
  // on a full peer must not stop the poll thread or the other members.
  const std::shared_ptr<Fd> fd = OpenFd(id);
  if (fd == nullptr) return false;
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
  const ssize_t sent = send(fd->get(), packet.data(), packet.size(), MSG_NOSIGNAL);
  return sent >= 0 && static_cast<size_t>(sent) == packet.size();
}

size_t SeqpacketServer::SendToAll(const Packet& packet) {
  size_t sent = 0;
  // Works on a snapshot of ids; a connection that closes in the meantime makes Send() return false
  // and is not counted.
  for (int id : OpenConnections()) {
    if (Send(id, packet)) ++sent;
  }
  return sent;
}

size_t SeqpacketServer::ConnectionCount() const {
  port::MutexLock lock(&mu_);
  return connections_.size();
}

std::vector<int> SeqpacketServer::OpenConnections() const {
  port::MutexLock lock(&mu_);
  std::vector<int> ids;
  for (const auto& entry : connections_) {
    if (entry.second.fd != nullptr) ids.push_back(entry.first);
  }
  return ids;
}

bool SeqpacketServer::IsOpen(int id) const { return OpenFd(id) != nullptr; }

bool SeqpacketServer::PeerClosed(int id) const {
  port::MutexLock lock(&mu_);
  auto it = connections_.find(id);
  return it != connections_.end() && it->second.peerClosed;
}

std::vector<SeqpacketServer::Packet> SeqpacketServer::Packets(int id) const {
  port::MutexLock lock(&mu_);
  auto it = connections_.find(id);
  return it == connections_.end() ? std::vector<Packet>() : it->second.packets;
}

template <class Predicate>
bool SeqpacketServer::WaitLocked(Predicate done, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline, done);
}

bool SeqpacketServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  return WaitLocked([&]() REQUIRES(mu_) { return connections_.size() >= count; }, timeout);
}

bool SeqpacketServer::WaitForPackets(int id, size_t count,
                                     std::chrono::milliseconds timeout) const {
  return WaitLocked(
      [&]() REQUIRES(mu_) {
        auto it = connections_.find(id);
        // An id not accepted yet counts as "not yet", so a test may wait for packets on connection
        // 0 before its client connects.
        return it != connections_.end() && it->second.packets.size() >= count;
      },
      timeout);
}

bool SeqpacketServer::WaitForPeerClose(int id, std::chrono::milliseconds timeout) const {
  return WaitLocked(
      [&]() REQUIRES(mu_) {
        auto it = connections_.find(id);
        return it != connections_.end() && it->second.peerClosed;
      },
      timeout);
}

bool SeqpacketServer::WaitForClosed(int id, std::chrono::milliseconds timeout) const {
  return WaitLocked(
      [&]() REQUIRES(mu_) {
        auto it = connections_.find(id);
        // True for closes from either side, whereas WaitForPeerClose() needs the peer to have
        // ended the connection.
        return it != connections_.end() && it->second.fd == nullptr;
      },
      timeout);
}

std::shared_ptr<SeqpacketServer::Fd> SeqpacketServer::OpenFd(int id) const {
  port::MutexLock lock(&mu_);
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.fd;
}

// Needs no lock, as it touches only the constant wakeFd_. Several calls before the thread wakes
// add up in the counter and cost one pass.
void SeqpacketServer::Wake() {
  const uint64_t one = 1;
  // Only fails when the counter is saturated, and then a wake-up is pending.
  if (write(wakeFd_, &one, sizeof(one)) < 0) return;
}

struct SeqpacketServer::PollSet {
  std::vector<pollfd> polled;
  std::vector<int> ids;                   // connection of polled[2 + i]
  std::vector<std::shared_ptr<Fd>> held;  // keeps every polled descriptor open
};

void SeqpacketServer::Run() {
  PollSet set;
  while (true) {
    std::shared_ptr<Fd> listener;
    if (!Collect(&set, &listener)) return;
    if (!Poll(&set)) continue;
    port::MutexLock lock(&mu_);
    Dispatch(set, listener);
  }
}

bool SeqpacketServer::Collect(PollSet* set, std::shared_ptr<Fd>* listener) {
  port::MutexLock lock(&mu_);
  if (stop_) return false;
  set->polled.clear();
  set->ids.clear();
  set->held.clear();
  *listener = listener_;
  set->polled.push_back({wakeFd_, POLLIN, 0});
  // A closed listener slot is ignored by poll (negative descriptor).
  set->polled.push_back({*listener != nullptr ? (*listener)->get() : -1, POLLIN, 0});
  if (reading_) {
    for (const auto& entry : connections_) {
      if (entry.second.fd == nullptr || !entry.second.reading) continue;
      set->polled.push_back({entry.second.fd->get(), POLLIN | POLLRDHUP, 0});
      set->ids.push_back(entry.first);
      set->held.push_back(entry.second.fd);
    }
  }
  return true;
}

bool SeqpacketServer::Poll(PollSet* set) {
  if (poll(set->polled.data(), set->polled.size(), -1) < 0) {
    if (errno == EINTR) return false;
    perror("SeqpacketServer: poll");
    abort();
  }
  if (set->polled[0].revents != 0) {
    uint64_t count;
    if (read(wakeFd_, &count, sizeof(count)) < 0) {
      // EAGAIN: another reader-side wake-up already drained it.
    }
  }
  return true;
}

void SeqpacketServer::Dispatch(const PollSet& set, const std::shared_ptr<Fd>& listener) {
  if (set.polled[1].revents != 0 && listener != nullptr && listener == listener_) {
    AcceptAll(listener);
  }
  for (size_t i = 0; i < set.ids.size(); ++i) {
    const short revents = set.polled[2 + i].revents;
    if (revents == 0 || !reading_) continue;
    auto it = connections_.find(set.ids[i]);
    // Skip a connection that was closed, or no longer to be read, while
    // poll() ran.
    if (it == connections_.end() || it->second.fd != set.held[i] || !it->second.reading) continue;
    ReadOne(set.ids[i], (revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0);
  }
}

void SeqpacketServer::AcceptAll(const std::shared_ptr<Fd>& listener) {
  while (true) {
    // The accepted socket stays blocking, which lets Send() wait for room; the reads in ReadOne()
    // pass MSG_DONTWAIT instead.
    const int fd = accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: none left; anything else: try again on the next wake-up
    Connection connection;
    connection.fd = std::make_shared<Fd>(fd);
    connections_.emplace(nextId_++, std::move(connection));
    changed_.SignalAll();
  }
}

// Takes one packet per pass; poll() reports the connection again while more are queued. The peek
// finds the size first because a receive into too small a buffer would cut the packet: for 300
// bytes it returns 300, and the second recv() takes them whole.
void SeqpacketServer::ReadOne(int id, bool hangUp) {
  Connection& connection = connections_.at(id);
  const int fd = connection.fd->get();
  char probe;
  // With MSG_TRUNC the result is the whole size of the next packet.
  const ssize_t size = recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    connection.peerClosed = true;  // e.g. ECONNRESET
    CloseLocked(&connection);
    return;
  }
  // Packets queued before the peer closed come first: with 3 waiting, three passes record them and
  // the fourth sees size 0.
  if (size == 0 && hangUp) {
    // End of file. (An empty packet sent just before the close reads the same.)
    connection.peerClosed = true;
    CloseLocked(&connection);
    return;
  }
  Packet packet(static_cast<size_t>(size));
  // An empty packet is consumed into the probe byte.
  void* into = packet.empty() ? static_cast<void*>(&probe) : packet.data();
  const ssize_t received = recv(fd, into, packet.empty() ? 1 : packet.size(), MSG_DONTWAIT);
  if (received < 0) return;
  connection.packets.push_back(std::move(packet));
  changed_.SignalAll();
  // What is still queued in the kernel is not recorded: with a limit of 2 and 5 packets sent,
  // Packets() returns 2.
  if (closeAfter_ != 0 && connection.packets.size() >= closeAfter_) CloseLocked(&connection);
}

// The connection must still be open, as its descriptor is used here. Leaves peerClosed alone, so a
// close by the server can be told from one by the peer.
void SeqpacketServer::CloseLocked(Connection* connection) {
  // Shut down first: the peer reads end of file even while a sender of ours
  // still holds the descriptor, which closes when the last holder lets go.
  shutdown(connection->fd->get(), SHUT_RDWR);
  connection->fd.reset();
  changed_.SignalAll();
}

}  // namespace sim
}  // namespace kova
