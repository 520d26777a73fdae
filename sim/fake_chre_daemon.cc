/*
 * Runs a simulated CHRE daemon on top of a packet server that accepts connections and records what
 * arrives on them. A watcher thread starts one reader thread per connection; a reader walks its
 * connection's recorded packets in order and passes each to Handle(), which decodes it, updates
 * the records, answers list requests and runs the message hook. Outgoing packets are built by
 * static functions and leave through SendTo() or SendToEvery(). One lock guards the listening
 * state and the refusing socket, another the hooks, the nanoapp list and the records. Changes to
 * the records signal a condition variable on which the bounded waits sleep.
 */
#include "sim/fake_chre_daemon.h"

#include <flatbuffers/flatbuffers.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "chre/protocol/host_protocol_host.h"
#include "common/little_endian.h"
#include "sim/private_namespace.h"

namespace kova {
namespace sim {
namespace {

// How long a daemon thread waits before it looks at the stop flag and the
// state of its connection again. New connections and packets wake it at once.
constexpr std::chrono::milliseconds kPoll{10};
// Only a starting size; the builder grows when a payload needs more.
constexpr size_t kBuilderInitialSize = 1024;
// The host client that the daemon's packets are addressed to.
constexpr uint16_t kHostClientId = 0;

// Copies the bytes out, because the builder owns its buffer and frees it when it goes out of
// scope. The builder must be finished before this call.
SeqpacketServer::Packet Finished(const flatbuffers::FlatBufferBuilder& builder) {
  const uint8_t* data = builder.GetBufferPointer();
  return SeqpacketServer::Packet(data, data + builder.GetSize());
}

// What one received packet turned out to be.
class PacketReader : public android::chre::IChreMessageHandlers {
 public:
  using Kind = FakeChreDaemon::PacketContent::Kind;

  explicit PacketReader(int connection) { message.connection = connection; }

  // The handlers below overwrite the kind while the decoder runs. If decoding succeeds and the
  // kind is still kUndecodable, the message went to a handler that this class does not override.
  // The message member is meaningful only when the kind ends as kNanoappMessage.
  void Read(const SeqpacketServer::Packet& packet) {
    kind = Kind::kUndecodable;
    // The decoder wants a buffer aligned as FlatBuffers buffers are; a
    // vector's storage is.
    if (android::chre::HostProtocolHost::decodeMessageFromChre(packet.data(), packet.size(),
                                                               *this) &&
        kind == Kind::kUndecodable) {
      kind = Kind::kOther;  // a verified type with a handler slot of its own
    }
  }

  // Leaves message.connection as the constructor set it, since the packet itself does not carry
  // that number.
  void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& received) override {
    kind = Kind::kNanoappMessage;
    message.nanoappId = received.nanoapp_id;
    message.messageType = received.message_type;
    message.hostEndpoint = received.host_endpoint;
    message.payload = received.message;
    message.permissions = received.permissions;
    message.messagePermissions = received.message_permissions;
    message.wokeHost = received.woke_host;
    message.isReliable = received.is_reliable;
    message.messageSequenceNumber = received.message_sequence_number;
  }

  void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT&) override {
    kind = Kind::kListResponse;
  }

  // List requests arrive here rather than in a handler of their own, so the container's type tells
  // them apart from the rest.
  bool handleOtherMessage(const ::chre::fbs::MessageContainerT& container) override {
    kind = container.message.type == ::chre::fbs::ChreMessage::NanoappListRequest
               ? Kind::kListRequest
               : Kind::kOther;
    return true;
  }

  Kind kind = Kind::kUndecodable;
  FakeChreDaemon::ReceivedMessage message;
};

}  // namespace

// The watcher starts before anything listens; until Start() it just times out and checks the stop
// flag.
FakeChreDaemon::FakeChreDaemon(std::string socketName) : server_(std::move(socketName)) {
  watcher_ = std::thread([this] { WatchConnections(); });
}

// The watcher must be joined before readers_ is touched, because it adds and erases entries there
// without a lock. Joining a reader also waits for a hook that is still running on it.
FakeChreDaemon::~FakeChreDaemon() {
  stopping_ = true;
  watcher_.join();
  for (Reader& reader : readers_) reader.thread.join();
  port::MutexLock lock(&control_mu_);
  EndRefusal();
  // The server closes the connections and removes its path.
}

bool FakeChreDaemon::Start(std::string* error) {
  port::MutexLock lock(&control_mu_);
  // Recorded before the attempt, so the wish to listen survives a failed start and the end of a
  // refusal tries again.
  want_listening_ = true;
  if (refusing_fd_ != -1) return true;
  return server_.Start(error);
}

void FakeChreDaemon::StopListening() {
  port::MutexLock lock(&control_mu_);
  // Also keeps a later end of refusal from starting the server again.
  want_listening_ = false;
  server_.StopListening();
}

bool FakeChreDaemon::Restart(std::string* error) {
  port::MutexLock lock(&control_mu_);
  server_.CloseAll();
  server_.StopListening();
  want_listening_ = true;
  // While refusing, the old connections are dropped but new ones stay refused; listening resumes
  // when the refusal ends.
  if (refusing_fd_ != -1) return true;
  return server_.Start(error);
}

void FakeChreDaemon::DropConnections() { server_.CloseAll(); }

bool FakeChreDaemon::DropConnection(int connection) { return server_.Close(connection); }

bool FakeChreDaemon::SetRefuseConnections(bool refuse, std::string* error) {
  port::MutexLock lock(&control_mu_);
  if (!refuse) {
    // Comes before the server's start, so that the path is free again when the server binds it.
    EndRefusal();
    return want_listening_ ? server_.Start(error) : true;
  }
  if (refusing_fd_ != -1) return true;
  server_.StopListening();
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + strerror(errno);
    return false;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = server_.path();
  // The comparison leaves room for the terminating NUL that the copy below includes. With Linux's
  // 108-byte sun_path, a path of 107 characters fits and one of 108 is rejected. errno is set by
  // hand because fail() builds its text from it.
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return fail("socket path");
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  // bind() fails with EADDRINUSE if a file already exists at the path. A missing file is fine, so
  // the result is ignored.
  unlink(path.c_str());
  // Bound but never listening: a connect to the path is refused.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // The error text is built before close(), which could overwrite errno.
    const bool result = fail("bind");
    close(fd);
    return result;
  }
  // The descriptor also serves as the flag that a refusal is in progress.
  refusing_fd_ = fd;
  return true;
}

// Does nothing when no refusal is on, so callers need not check. The unlink is needed because
// closing a bound Unix socket leaves its file behind.
void FakeChreDaemon::EndRefusal() {
  if (refusing_fd_ == -1) return;
  unlink(server_.path().c_str());
  close(refusing_fd_);
  refusing_fd_ = -1;
}

void FakeChreDaemon::SetNanoapps(std::vector<uint64_t> nanoappIds) {
  port::MutexLock lock(&mu_);
  nanoapps_ = std::move(nanoappIds);
}

void FakeChreDaemon::SetMessageHook(MessageHook hook) {
  port::MutexLock lock(&mu_);
  // Shared ownership lets Handle() run the hook without the lock while another thread replaces it;
  // the old hook can therefore still be running after this returns. An empty function becomes
  // null, so users test only the pointer.
  hook_ = hook ? std::make_shared<const MessageHook>(std::move(hook)) : nullptr;
}

void FakeChreDaemon::SetPacketHook(PacketHook hook) {
  port::MutexLock lock(&mu_);
  packet_hook_ = hook ? std::make_shared<const PacketHook>(std::move(hook)) : nullptr;
}

// Takes its own reference under the lock and calls the hook after releasing it, since a hook may
// call members that lock mu_ themselves.
void FakeChreDaemon::RunPacketHook(bool received, int connection, const Packet& packet) {
  std::shared_ptr<const PacketHook> hook;
  {
    port::MutexLock lock(&mu_);
    hook = packet_hook_;
  }
  if (hook == nullptr) return;
  // A received packet is reported even if its connection has closed since. For a send this is only
  // a check beforehand: the connection can still close before the packet goes out, so a hook may
  // see a packet whose send then fails.
  const bool open = connection == kEveryConnection ? !server_.OpenConnections().empty()
                                                   : server_.IsOpen(connection);
  if (received || open) (*hook)(received, connection, packet);
}

bool FakeChreDaemon::SendTo(int connection, const Packet& packet) {
  RunPacketHook(false, connection, packet);
  return server_.Send(connection, packet);
}

size_t FakeChreDaemon::SendToEvery(const Packet& packet) {
  RunPacketHook(false, kEveryConnection, packet);
  return server_.SendToAll(packet);
}

FakeChreDaemon::PacketContent FakeChreDaemon::Describe(const Packet& packet) {
  PacketReader reader(-1);
  reader.Read(packet);
  PacketContent content;
  content.kind = reader.kind;
  // For the other kinds the content's message keeps its default values.
  if (reader.kind == PacketContent::Kind::kNanoappMessage) content.message = reader.message;
  return content;
}

size_t FakeChreDaemon::SendNanoappMessage(uint64_t nanoappId, uint32_t messageType,
                                          const std::vector<uint8_t>& payload,
                                          uint16_t hostEndpoint) {
  return SendToEvery(NanoappMessagePacket(nanoappId, messageType, payload, hostEndpoint));
}

bool FakeChreDaemon::SendNanoappMessageTo(int connection, uint64_t nanoappId, uint32_t messageType,
                                          const std::vector<uint8_t>& payload,
                                          uint16_t hostEndpoint) {
  return SendTo(connection, NanoappMessagePacket(nanoappId, messageType, payload, hostEndpoint));
}

size_t FakeChreDaemon::SendNanoappList(const std::vector<uint64_t>& nanoappIds) {
  return SendToEvery(NanoappListPacket(nanoappIds));
}

bool FakeChreDaemon::SendNanoappListTo(int connection, const std::vector<uint64_t>& nanoappIds) {
  return SendTo(connection, NanoappListPacket(nanoappIds));
}

size_t FakeChreDaemon::SendCorrupted() { return SendToEvery(CorruptedPacket()); }

bool FakeChreDaemon::SendCorruptedTo(int connection) {
  return SendTo(connection, CorruptedPacket());
}

size_t FakeChreDaemon::SendRaw(const Packet& packet) { return SendToEvery(packet); }

bool FakeChreDaemon::SendRawTo(int connection, const Packet& packet) {
  return SendTo(connection, packet);
}

FakeChreDaemon::Packet FakeChreDaemon::NanoappListPacket(const std::vector<uint64_t>& nanoappIds) {
  flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
  std::vector<flatbuffers::Offset<::chre::fbs::NanoappListEntry>> entries;
  entries.reserve(nanoappIds.size());
  // FlatBuffers does not allow nested building, so the entries are finished before the vector and
  // the response that refer to them. An empty ID list gives a response with an empty vector.
  for (uint64_t id : nanoappIds) {
    entries.push_back(::chre::fbs::CreateNanoappListEntry(builder, id, /*version=*/1,
                                                          /*enabled=*/true));
  }
  const auto response =
      ::chre::fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
  ::chre::HostProtocolCommon::finalize(builder, ::chre::fbs::ChreMessage::NanoappListResponse,
                                       response.Union(), kHostClientId);
  return Finished(builder);
}

FakeChreDaemon::Packet FakeChreDaemon::NanoappMessagePacket(uint64_t nanoappId,
                                                            uint32_t messageType,
                                                            const std::vector<uint8_t>& payload,
                                                            uint16_t hostEndpoint) {
  // Permissions, wake flag, reliability and sequence number are fixed here; a packet that needs
  // other values can go out through SendRaw().
  flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
  ::chre::HostProtocolCommon::encodeNanoappMessage(
      builder, nanoappId, messageType, hostEndpoint, payload.data(), payload.size(),
      /*permissions=*/0, /*messagePermissions=*/0, /*wokeHost=*/false, /*isReliable=*/false,
      /*messageSequenceNumber=*/0);
  return Finished(builder);
}

FakeChreDaemon::Packet FakeChreDaemon::CorruptedPacket() {
  // Starts from a well-formed message, so the root offset is the only thing wrong with it.
  Packet packet = NanoappMessagePacket(0x5A656E7472000000, 1, {1, 2, 3, 4});
  // The root offset (the first four bytes, little endian) now points past the
  // end of the buffer.
  const uint32_t root = static_cast<uint32_t>(packet.size()) + 8;
  // The offset counts from the start of the buffer: a packet of 100 bytes gets 108, eight bytes
  // past its end.
  little_endian::StoreU32(packet.data(), root);
  return packet;
}

// Leaves the output untouched when it returns false.
bool FakeChreDaemon::DecodeNanoappMessage(const Packet& packet, ReceivedMessage* message) {
  PacketReader reader(-1);
  reader.Read(packet);
  if (reader.kind != PacketReader::Kind::kNanoappMessage) return false;
  *message = reader.message;
  return true;
}

std::vector<FakeChreDaemon::ReceivedMessage> FakeChreDaemon::Messages() const {
  port::MutexLock lock(&mu_);
  return messages_;
}

size_t FakeChreDaemon::MessageCount() const {
  port::MutexLock lock(&mu_);
  return messages_.size();
}

size_t FakeChreDaemon::ListRequests() const {
  port::MutexLock lock(&mu_);
  return list_requests_;
}

size_t FakeChreDaemon::ListRequestsAnswered() const {
  port::MutexLock lock(&mu_);
  return list_requests_answered_;
}

size_t FakeChreDaemon::UndecodablePackets() const {
  port::MutexLock lock(&mu_);
  return undecodable_;
}

size_t FakeChreDaemon::OtherPackets() const {
  port::MutexLock lock(&mu_);
  return other_;
}

size_t FakeChreDaemon::HandledPackets() const {
  port::MutexLock lock(&mu_);
  return handled_;
}

template <class Predicate>
bool FakeChreDaemon::WaitFor(Predicate done, std::chrono::milliseconds timeout) const {
  // Fixed before the lock is taken, so time spent waiting for the lock counts against the timeout.
  // The predicate runs with mu_ held.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(&mu_);
  return changed_.WaitUntil(&mu_, deadline, done);
}

// Counts are totals since construction and never go down. To wait for one more message after
// three, pass 4; passing 3 returns at once.
bool FakeChreDaemon::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor([&]() REQUIRES(mu_) { return messages_.size() >= count; }, timeout);
}

bool FakeChreDaemon::WaitForListRequests(size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor([&]() REQUIRES(mu_) { return list_requests_ >= count; }, timeout);
}

bool FakeChreDaemon::WaitForListRequestsAnswered(size_t count,
                                                 std::chrono::milliseconds timeout) const {
  return WaitFor([&]() REQUIRES(mu_) { return list_requests_answered_ >= count; }, timeout);
}

// Waits for more than WaitForMessages() does: a message is recorded before its hook runs, but
// counted as handled only after the hook has returned.
bool FakeChreDaemon::WaitForHandledPackets(size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor([&]() REQUIRES(mu_) { return handled_ >= count; }, timeout);
}

// The variable known is how many connections already have a reader, and closed ones still count.
// With known at 2 and four accepted so far, the loop starts readers for connections 2 and 3 and
// then waits for a fifth.
void FakeChreDaemon::WatchConnections() {
  size_t known = 0;
  while (!stopping_) {
    if (!server_.WaitForConnections(known + 1, kPoll)) continue;
    // Readers of closed connections end on their own; join those first.
    for (auto it = readers_.begin(); it != readers_.end();) {
      // The flag is set as the thread's last step, so this join is brief. Finished readers are
      // collected only when a new connection arrives; the destructor joins the remainder.
      if (it->done->load()) {
        it->thread.join();
        it = readers_.erase(it);
      } else {
        ++it;
      }
    }
    // Read once, so a connection accepted during the loop is left for the next round instead of
    // being skipped.
    const size_t count = server_.ConnectionCount();
    for (size_t id = known; id < count; ++id) {
      const int connection = static_cast<int>(id);
      Reader reader;
      reader.done = std::make_shared<std::atomic<bool>>(false);
      // The thread holds its own reference to the flag, because the Reader is moved into the
      // vector and may move again as the vector changes.
      reader.thread = std::thread([this, connection, done = reader.done] {
        ReadConnection(connection);
        done->store(true);
      });
      readers_.push_back(std::move(reader));
    }
    known = count;
  }
}

// The server keeps the packets it has received, and next is the index of the first one not yet
// handled. With next at 3 and five packets recorded, packets 3 and 4 are handled and the following
// wait asks for a sixth.
void FakeChreDaemon::ReadConnection(int connection) {
  size_t next = 0;
  while (!stopping_) {
    if (server_.WaitForPackets(connection, next + 1, kPoll)) {
      const std::vector<Packet> packets = server_.Packets(connection);
      for (; next < packets.size() && !stopping_; ++next) Handle(connection, packets[next]);
      continue;
    }
    // A last packet and the close can both arrive just after the wait timed out, so the list is
    // read again once the close has been seen.
    if (!server_.IsOpen(connection)) {
      // Closed: no packet arrives any more; handle those that came before.
      const std::vector<Packet> packets = server_.Packets(connection);
      for (; next < packets.size() && !stopping_; ++next) Handle(connection, packets[next]);
      return;
    }
  }
}

// Takes mu_ only in short sections and never across a hook or a send: both may lock mu_ again,
// which would deadlock.
void FakeChreDaemon::Handle(int connection, const Packet& packet) {
  RunPacketHook(true, connection, packet);
  PacketReader reader(connection);
  reader.Read(packet);
  std::shared_ptr<const MessageHook> hook;
  std::vector<uint64_t> nanoapps;
  {
    port::MutexLock lock(&mu_);
    switch (reader.kind) {
      case PacketReader::Kind::kUndecodable:
        ++undecodable_;
        break;
      case PacketReader::Kind::kNanoappMessage:
        // The hook is picked up in the same locked section that records the message, so the hook
        // in force at that moment is the one that runs.
        messages_.push_back(reader.message);
        hook = hook_;
        break;
      case PacketReader::Kind::kListRequest:
        ++list_requests_;
        // Copied so that the response can be built and sent without the lock; a later
        // SetNanoapps() affects only later requests.
        nanoapps = nanoapps_;
        break;
      case PacketReader::Kind::kListResponse:
      case PacketReader::Kind::kOther:
        ++other_;
        break;
    }
    changed_.SignalAll();
  }
  // Counted as answered only if the send succeeded. If CloseAfterPackets(1) has closed the
  // connection on its first request, ListRequests() grows by one and ListRequestsAnswered() does
  // not.
  if (reader.kind == PacketReader::Kind::kListRequest &&
      SendTo(connection, NanoappListPacket(nanoapps))) {
    port::MutexLock lock(&mu_);
    ++list_requests_answered_;
    changed_.SignalAll();
  }
  // Set only for nanoapp messages, so the other kinds skip this.
  if (hook != nullptr) (*hook)(reader.message);
  // Comes last, so that a thread waiting on the handled count also sees the answer and the hook's
  // effects.
  port::MutexLock lock(&mu_);
  ++handled_;
  changed_.SignalAll();
}

}  // namespace sim
}  // namespace kova
