// The receive path of the library's clients, end to end, beside bare
// baselines measured in the same run:
//
//   throughput (socket path): barometric-peak messages (type 3, 8-byte
//     payload) streamed by the FakeChreDaemon to an IpHealthClient, through
//     SocketClient, decodeMessageFromChre, IpHealthClient and
//     KovaReporter::reportVendorAtom, until every atom reached the stats
//     service. Messages per second, from the first send to the last atom's
//     arrival. Baseline: a bare client of the same daemon that waits in
//     epoll_wait and recvs into one 32768-byte buffer, fed the same way;
//     messages per second from the first send to the last recv.
//   latency (both paths): one drop event (V6) at a time, from just before
//     the fake's send to its atom 100031's arrival at the stats service.
//     Socket path: the daemon's send on the client's connection. HAL path:
//     a send on a socketpair to a long-lived thread of the fake HAL, which
//     calls the registered callback's handleContextHubMessage through its
//     proxy, so that a thread of the process's binder thread pool runs it,
//     as a binder transaction wakes a binder thread. Baseline: a bare seqpacket send to a
//     thread blocked in recv, which hands the packet to a third thread
//     through a condition variable; up to that thread's wake-up.
//   peak line (socket child): the barometric peak's log line alone, as
//     IpHealthClient writes it (DecimalLine, then "%s" through liblog), per
//     line. Baseline: the same line through liblog's own formatting of its
//     printf format.
//
// HubMux and KovaReporter are process-wide, so each transport runs in a
// process of its own: run without --transport, the program runs itself three
// times, as
//   --transport=socket              throughput, latency and the peak line,
//                                   discarding logger
//   --transport=socket --real-log   throughput with the real liblog, its
//                                   stderr (where liblog writes) sent to a
//                                   temporary file
//   --transport=hal                 latency
// passing on every other argument. Each child prints its own table and
// summary. Repetitions default to 5 (--benchmark_repetitions overrides).

// g++ 12 takes the release of a client handle, which deletes the client
// through its reference-counted base (a base at an offset, with a virtual
// destructor), for a delete of a pointer into the middle of an object. The
// delete is the ordinary virtual one; the warning is raised inside the
// platform header, so it is silenced for this file before the includes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/NanoappInfo.h>
#include <android-base/no_destructor.h>
#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <cutils/sockets.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "binder_standin/service_control.h"
#include "clients/decimal_line.h"
#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "common/kova_log.h"
#include "common/little_endian.h"
#include "framework/hub_mux.h"
#include "sim/fake_backlight.h"
#include "sim/fake_chre_daemon.h"
#include "sim/fake_context_hub.h"
#include "sim/fake_stats_service.h"
#include "sim/private_namespace.h"

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::hardware::contexthub::ContextHubMessage;
using ::aidl::android::hardware::contexthub::NanoappInfo;
using ::kova::bench::Median;
using ::kova::bench::NowNs;
using ::kova::bench::Percentile;
using ::kova::bench::Verdict;
using ::kova::sim::FakeChreDaemon;

constexpr size_t kReceiveSize = 32768;
constexpr int kThroughputBatch = 20000;
constexpr int kThroughputBatchesPerRepetition = 5;
constexpr int kLatencyEventsPerIteration = 1000;
constexpr int kLatencyIterations = 10;  // 10,000 events per repetition
constexpr double kThroughputTarget = 0.7;
constexpr double kLatencyTarget = 3.0;
// A wait that sees no progress for this long gives up (atoms were dropped).
constexpr std::chrono::milliseconds kStallTimeout{1000};

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "receive_path_bench: %s\n", what);
  fflush(stderr);
  abort();
}

// --- Logging: a logger that only counts error lines, or the real liblog.

std::atomic<uint64_t> error_lines{0};

void CountingLogger(const __android_logger_data* data, const char*) {
  if (data->priority >= ANDROID_LOG_ERROR) error_lines.fetch_add(1, std::memory_order_relaxed);
}

// --- Payloads.

using kova::little_endian::PutF32;
using kova::little_endian::PutU32;
using kova::little_endian::PutU64;

std::vector<uint8_t> BaroPeakPayload() {
  std::vector<uint8_t> payload;
  PutF32(&payload, 1.0f);    // magnitudeHpa
  PutF32(&payload, 100.0f);  // durationMs
  return payload;
}

// A V6 drop event (60 bytes) of a hard fall.
std::vector<uint8_t> DropEventPayload() {
  std::vector<uint8_t> payload;
  PutU64(&payload, 350000000);  // freeFallDurationNs
  PutU64(&payload, 12000000);   // impactDurationNs
  PutF32(&payload, 20.0f);      // accel x, y, z
  PutF32(&payload, -35.0f);
  PutF32(&payload, 60.0f);
  PutF32(&payload, 12.5f);   // hingeAngle
  PutU32(&payload, 0);       // softDropFlag
  PutF32(&payload, 0.25f);   // accelVariance
  PutF32(&payload, 0.5f);    // accelAutocorrelation
  PutU32(&payload, 900);     // jerkPeak
  PutF32(&payload, 0.75f);   // jerkVariance
  PutF32(&payload, 0.125f);  // jerkAutocorrelation
  PutU32(&payload, 6);       // algorithmVersion
  if (payload.size() != 60) Fail("the drop event payload is not 60 bytes");
  return payload;
}

constexpr uint32_t kBaroPeakType = 3;
constexpr uint32_t kDropV6Type = 10;

// --- The stats service: the project's fake, with arrival times.

// Counts the atoms that arrive and remembers when the last one did; a waiter
// is woken only once the count it waits for is reached, so that the stream
// costs the reporting thread no wake-up of the benchmark's thread.
class TimedStatsService : public kova::sim::FakeStatsService {
 public:
  ndk::ScopedAStatus reportVendorAtom(const VendorAtom& atom) override {
    const int64_t now = NowNs();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
      last_ns_ = now;
      if (waiting_ && count_ >= target_) arrived_.notify_all();
    }
    return FakeStatsService::reportVendorAtom(atom);
  }

  uint64_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

  // Waits until `target` atoms have arrived in all, or until no atom arrived
  // for kStallTimeout. Returns the count reached and the last arrival time.
  std::pair<uint64_t, int64_t> WaitForCount(uint64_t target) {
    std::unique_lock<std::mutex> lock(mu_);
    target_ = target;
    waiting_ = true;
    uint64_t seen = count_;
    while (count_ < target_) {
      if (!arrived_.wait_for(lock, kStallTimeout, [&] { return count_ >= target_; }) &&
          count_ == seen) {
        break;
      }
      seen = count_;
    }
    waiting_ = false;
    return {count_, last_ns_};
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  uint64_t count_ = 0;
  int64_t last_ns_ = 0;
  uint64_t target_ = 0;
  bool waiting_ = false;
};

TimedStatsService& Stats() {
  // Never destroyed: the reporting thread may use it until exit.
  static TimedStatsService* const stats = [] {
    auto* service =
        new std::shared_ptr<TimedStatsService>(ndk::SharedRefBase::make<TimedStatsService>());
    (*service)->Publish();
    return service->get();
  }();
  return *stats;
}

// --- Baselines.

// A bare client of the daemon's socket: epoll_wait, then recv into one
// 32768-byte buffer, counting packets. Its thread records when the count it
// waits for is reached.
class BareSocketReceiver {
 public:
  explicit BareSocketReceiver(const char* socketName) : buffer_(kReceiveSize) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || socket_local_client_connect(fd_, socketName, ANDROID_SOCKET_NAMESPACE_RESERVED,
                                               SOCK_SEQPACKET) < 0) {
      Fail("the bare client could not connect");
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~BareSocketReceiver() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  BareSocketReceiver(const BareSocketReceiver&) = delete;
  BareSocketReceiver& operator=(const BareSocketReceiver&) = delete;

  uint64_t received() const { return received_.load(); }

  // Waits until `target` packets were received in all (or no progress for
  // kStallTimeout); returns the count and when the last one arrived.
  std::pair<uint64_t, int64_t> WaitForCount(uint64_t target) {
    std::unique_lock<std::mutex> lock(mu_);
    target_.store(target);
    uint64_t seen = received_.load();
    while (received_.load() < target) {
      if (!reached_.wait_for(lock, kStallTimeout, [&] { return received_.load() >= target; }) &&
          received_.load() == seen) {
        break;
      }
      seen = received_.load();
    }
    target_.store(UINT64_MAX);
    return {received_.load(), last_ns_};
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), "bench_bare_rx");
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd_;
    if (epollFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, fd_, &event) != 0) Fail("epoll failed");
    for (;;) {
      epoll_event ready;
      const int events = epoll_wait(epollFd, &ready, 1, -1);
      if (events < 0) {
        if (errno == EINTR) continue;
        break;
      }
      const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) break;
      const uint64_t count = received_.fetch_add(1) + 1;
      if (count >= target_.load(std::memory_order_relaxed)) {
        const int64_t now = NowNs();
        std::lock_guard<std::mutex> lock(mu_);
        last_ns_ = now;
        reached_.notify_all();
      }
    }
    close(epollFd);
  }

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> target_{UINT64_MAX};
  std::mutex mu_;
  std::condition_variable reached_;
  int64_t last_ns_ = 0;  // guarded by mu_
  std::thread thread_;
};

// One bare seqpacket send to a thread blocked in recv, which hands the
// packet on to a consumer thread through a condition variable; the consumer
// records its wake-up time.
class HandoffBaseline {
 public:
  HandoffBaseline() : buffer_(kReceiveSize) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) {
      Fail("socketpair failed");
    }
    receiver_ = std::thread([this] { Receive(); });
    consumer_ = std::thread([this] { Consume(); });
  }
  ~HandoffBaseline() {
    shutdown(fds_[0], SHUT_RDWR);
    receiver_.join();
    {
      std::lock_guard<std::mutex> lock(queue_mu_);
      stop_ = true;
    }
    queued_.notify_one();
    consumer_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  HandoffBaseline(const HandoffBaseline&) = delete;
  HandoffBaseline& operator=(const HandoffBaseline&) = delete;

  // One packet of `size` bytes through the chain; ns from just before the
  // send to the consumer's wake-up.
  double Once(const std::vector<uint8_t>& packet) {
    uint64_t target;
    {
      std::lock_guard<std::mutex> lock(done_mu_);
      target = consumed_ + 1;
    }
    const int64_t start = NowNs();
    if (send(fds_[0], packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size())) {
      Fail("baseline send failed");
    }
    std::unique_lock<std::mutex> lock(done_mu_);
    done_.wait(lock, [&] { return consumed_ >= target; });
    return static_cast<double>(consumed_ns_ - start);
  }

 private:
  void Receive() {
    pthread_setname_np(pthread_self(), "bench_base_rx");
    for (;;) {
      const ssize_t got = recv(fds_[1], buffer_.data(), buffer_.size(), 0);
      if (got <= 0) return;
      {
        std::lock_guard<std::mutex> lock(queue_mu_);
        ++queued_count_;
      }
      queued_.notify_one();
    }
  }
  void Consume() {
    pthread_setname_np(pthread_self(), "bench_base_cv");
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(queue_mu_);
        queued_.wait(lock, [&] { return stop_ || queued_count_ > 0; });
        if (stop_) return;
        --queued_count_;
      }
      const int64_t now = NowNs();
      {
        std::lock_guard<std::mutex> lock(done_mu_);
        ++consumed_;
        consumed_ns_ = now;
      }
      done_.notify_one();
    }
  }

  int fds_[2] = {-1, -1};
  std::vector<uint8_t> buffer_;  // the receiver's
  std::mutex queue_mu_;
  std::condition_variable queued_;
  uint64_t queued_count_ = 0;  // guarded by queue_mu_
  bool stop_ = false;          // guarded by queue_mu_
  std::mutex done_mu_;
  std::condition_variable done_;
  uint64_t consumed_ = 0;    // guarded by done_mu_
  int64_t consumed_ns_ = 0;  // guarded by done_mu_
  std::thread receiver_;
  std::thread consumer_;
};

// A long-lived stand-in for the HAL's thread that delivers messages: each
// packet on its socketpair makes it call the registered HAL callback (the
// proxy, which hands the call to the binder thread pool) with one message.
class FakeBinderThread {
 public:
  FakeBinderThread(std::shared_ptr<kova::sim::FakeContextHub::IContextHubCallback> callback,
                   ContextHubMessage message)
      : callback_(std::move(callback)), message_(std::move(message)) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) {
      Fail("socketpair failed");
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~FakeBinderThread() {
    shutdown(fds_[0], SHUT_RDWR);
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  FakeBinderThread(const FakeBinderThread&) = delete;
  FakeBinderThread& operator=(const FakeBinderThread&) = delete;

  void Send(const std::vector<uint8_t>& packet) {
    if (send(fds_[0], packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size())) {
      Fail("send to the binder thread failed");
    }
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), "hal:bench");
    std::vector<uint8_t> buffer(kReceiveSize);
    const std::vector<std::string> permissions;
    for (;;) {
      const ssize_t got = recv(fds_[1], buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      (void)callback_->handleContextHubMessage(message_, permissions);
    }
  }

  const std::shared_ptr<kova::sim::FakeContextHub::IContextHubCallback> callback_;
  const ContextHubMessage message_;
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

// --- The set-up of one transport.

struct SocketSetup {
  std::unique_ptr<FakeChreDaemon> daemon;
  std::unique_ptr<kova::sim::FakeBacklight> backlight;
  android::sp<IpHealthClient> ipHealth;
  android::sp<DropDetectClient> drop;
  int ipHealthConnection = -1;
  int dropConnection = -1;
  std::unique_ptr<BareSocketReceiver> bare;
  int bareConnection = -1;
  bool displayOn = false;
};

struct HalSetup {
  std::shared_ptr<kova::sim::FakeContextHub> hub;
  std::unique_ptr<kova::sim::FakeBacklight> backlight;
  android::sp<DropDetectClient> drop;
  std::unique_ptr<FakeBinderThread> binder;
};

SocketSetup* socket_setup = nullptr;
HalSetup* hal_setup = nullptr;
HandoffBaseline* handoff = nullptr;

// The display's state file, so that IpHealthClient enables its nanoapp as on
// a phone whose display is on. Optional: peaks are reported either way.
std::unique_ptr<kova::sim::FakeBacklight> MountBacklight(bool* mounted) {
  *mounted = false;
  std::string error;
  if (!kova::sim::MakePrivateBacklightDir(&error)) {
    fprintf(stderr, "receive_path_bench: no private backlight directory (%s)\n", error.c_str());
    return nullptr;
  }
  auto backlight = std::make_unique<kova::sim::FakeBacklight>("On\n");
  if (!backlight->Mount(kova::sim::kBacklightDir, &error)) {
    fprintf(stderr, "receive_path_bench: no fake backlight (%s)\n", error.c_str());
    return nullptr;
  }
  *mounted = true;
  return backlight;
}

void SetUpSocket(bool withDrop) {
  auto* setup = new SocketSetup;
  binder_standin::UndeclareService(kova::sim::FakeContextHub::InstanceName());
  Stats();
  setup->backlight = MountBacklight(&setup->displayOn);
  setup->daemon = std::make_unique<FakeChreDaemon>("chre");
  setup->daemon->SetNanoapps({IpHealthClient::kNanoappId, DropDetectClient::kNanoappId});
  std::string error;
  if (!setup->daemon->Start(&error)) Fail(("the daemon did not start: " + error).c_str());

  setup->ipHealth = IpHealthClient::create();
  if (setup->ipHealth == nullptr || !setup->daemon->WaitForListRequestsAnswered(1)) {
    Fail("IpHealthClient did not connect");
  }
  setup->ipHealthConnection = 0;
  if (setup->displayOn) {
    // The display is on: ENABLE reaches the daemon and atom 100046 the service.
    if (!setup->daemon->WaitForMessages(1) || Stats().WaitForCount(1).first < 1) {
      Fail("IpHealthClient did not enable its nanoapp");
    }
  }
  if (withDrop) {
    setup->drop = DropDetectClient::create();
    if (setup->drop == nullptr || !setup->daemon->WaitForListRequestsAnswered(2)) {
      Fail("DropDetectClient did not connect");
    }
    setup->dropConnection = 1;
  }
  setup->bare = std::make_unique<BareSocketReceiver>("chre");
  setup->bareConnection = withDrop ? 2 : 1;
  if (!setup->daemon->WaitForConnections(static_cast<size_t>(setup->bareConnection) + 1)) {
    Fail("the bare client's connection was not accepted");
  }
  // Let the start-up messages (ENABLEs, their logs) settle.
  setup->daemon->WaitForMessages(withDrop ? 2 + (setup->displayOn ? 1 : 0) : 1,
                                 std::chrono::milliseconds(2000));
  socket_setup = setup;
}

void TearDownSocket() {
  if (socket_setup == nullptr) return;
  socket_setup->bare.reset();
  for (NanoappClient* client : {static_cast<NanoappClient*>(socket_setup->ipHealth.get()),
                                static_cast<NanoappClient*>(socket_setup->drop.get())}) {
    if (client != nullptr) client->DisconnectSocket();
  }
  socket_setup->ipHealth.clear();
  socket_setup->drop.clear();
  socket_setup->daemon.reset();
  socket_setup->backlight.reset();
  delete socket_setup;
  socket_setup = nullptr;
}

void SetUpHal() {
  auto* setup = new HalSetup;
  Stats();
  bool displayOn = false;
  setup->backlight = MountBacklight(&displayOn);
  setup->hub = ndk::SharedRefBase::make<kova::sim::FakeContextHub>();
  NanoappInfo info;
  info.nanoappId = static_cast<int64_t>(DropDetectClient::kNanoappId);
  info.enabled = true;
  setup->hub->SetNanoapps({info});
  setup->hub->Publish();
  setup->drop = DropDetectClient::create();
  using Method = kova::sim::FakeContextHub::Method;
  if (setup->drop == nullptr || !setup->hub->WaitForCount(Method::kSendMessageToHub, 1)) {
    Fail("DropDetectClient did not connect to the HAL");
  }
  setup->hub->JoinDeliveries();
  ContextHubMessage message;
  message.nanoappId = static_cast<int64_t>(DropDetectClient::kNanoappId);
  message.hostEndPoint = FakeChreDaemon::kBroadcastHostEndpoint;
  message.messageType = static_cast<int32_t>(kDropV6Type);
  message.messageBody = DropEventPayload();
  setup->binder = std::make_unique<FakeBinderThread>(setup->hub->RegisteredCallback(), message);
  hal_setup = setup;
}

void TearDownHal() {
  if (hal_setup == nullptr) return;
  hal_setup->binder.reset();
  hal_setup->hub->JoinDeliveries();
  // Built with NanoappClient::Make: leaves the fan-out before it goes.
  hal_setup->drop.clear();
  hal_setup->backlight.reset();
  // The hub stays published (the HAL client holds it until exit).
  hal_setup = nullptr;
}

// --- Figures kept per repetition for the summary.

struct Throughput {
  double libraryRate = 0;  // messages per second
  double bareRate = 0;
  uint64_t dropped = 0;  // atoms that never arrived
};
struct Latency {
  double p50 = 0, p99 = 0, baseP50 = 0, baseP99 = 0;
  size_t events = 0;
};

std::map<std::string, std::vector<Throughput>>& ThroughputRuns() {
  static android::base::NoDestructor<std::map<std::string, std::vector<Throughput>>> runs;
  return *runs;
}
std::map<std::string, std::vector<Latency>>& LatencyRuns() {
  static android::base::NoDestructor<std::map<std::string, std::vector<Latency>>> runs;
  return *runs;
}

// --- Throughput.

// Streams `count` packets to `connection` and returns the send start time.
int64_t Stream(int connection, const FakeChreDaemon::Packet& packet, int count) {
  const int64_t start = NowNs();
  for (int i = 0; i < count; ++i) {
    if (!socket_setup->daemon->SendRawTo(connection, packet)) Fail("the daemon's send failed");
  }
  return start;
}

// Streams one batch to the IpHealthClient and waits for its atoms; returns
// the rate of the atoms that arrived and adds those that did not to `dropped`.
double LibraryBatchRate(const FakeChreDaemon::Packet& packet, uint64_t* dropped) {
  const uint64_t before = Stats().count();
  const int64_t start = Stream(socket_setup->ipHealthConnection, packet, kThroughputBatch);
  const auto [count, lastNs] = Stats().WaitForCount(before + kThroughputBatch);
  const uint64_t arrived = count - before;
  *dropped += kThroughputBatch - arrived;
  Stats().ForgetAtoms();
  return static_cast<double>(arrived) * 1e9 / static_cast<double>(lastNs - start);
}

// Streams one batch to the bare client and returns the rate of its recvs.
double BareBatchRate(const FakeChreDaemon::Packet& packet) {
  const uint64_t before = socket_setup->bare->received();
  const int64_t start = Stream(socket_setup->bareConnection, packet, kThroughputBatch);
  const auto [count, lastNs] = socket_setup->bare->WaitForCount(before + kThroughputBatch);
  if (count - before != kThroughputBatch) Fail("the bare client lost packets");
  return static_cast<double>(count - before) * 1e9 / static_cast<double>(lastNs - start);
}

void BM_SocketThroughput(benchmark::State& state, std::string variant) {
  const FakeChreDaemon::Packet packet = FakeChreDaemon::NanoappMessagePacket(
      IpHealthClient::kNanoappId, kBaroPeakType, BaroPeakPayload());
  std::vector<double> libraryRates;
  std::vector<double> bareRates;
  uint64_t dropped = 0;
  bool libraryFirst = true;
  for (auto _ : state) {
    double libraryRate = 0;
    double bareRate = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == libraryFirst) {
        libraryRate = LibraryBatchRate(packet, &dropped);
      } else {
        bareRate = BareBatchRate(packet);
      }
    }
    libraryFirst = !libraryFirst;
    libraryRates.push_back(libraryRate);
    bareRates.push_back(bareRate);
    state.SetIterationTime(static_cast<double>(kThroughputBatch) / libraryRate);
  }
  Throughput figures;
  figures.libraryRate = Median(libraryRates);
  figures.bareRate = Median(bareRates);
  figures.dropped = dropped;
  ThroughputRuns()[variant].push_back(figures);
  state.counters["lib_msg_per_s"] = figures.libraryRate;
  state.counters["bare_msg_per_s"] = figures.bareRate;
  state.counters["ratio"] = figures.libraryRate / figures.bareRate;
  state.counters["dropped"] = static_cast<double>(dropped);
}

// --- The peak's log line alone.

constexpr int kLineBatch = 1000;
constexpr int kLineIterations = 20;  // 20,000 lines of each kind per repetition
constexpr char kPeakFormat[] =
    "Barometric peak detected: magnitude = %f hPa (bucket: %d), duration = %f ms (bucket: %d).";
// Peaks (magnitude hPa, duration ms) and their buckets, as the nanoapp sends them.
struct PeakValues {
  float magnitude;
  int magnitudeBucket;
  float duration;
  int durationBucket;
};
constexpr PeakValues kLinePeaks[] = {
    {1.0f, 19, 100.0f, 9}, {0.1f, 2, 50.0f, 4}, {4.9f, 49, 10.0f, 0}, {2.5f, 34, 320.5f, 29}};
constexpr size_t kLinePeakCount = sizeof kLinePeaks / sizeof kLinePeaks[0];

// One batch of lines, as IpHealthClient logs them (DecimalLine, then "%s");
// ns per line.
double DecimalLineBatch() {
  const int64_t start = NowNs();
  for (int i = 0; i < kLineBatch; ++i) {
    const PeakValues& peak = kLinePeaks[static_cast<size_t>(i) % kLinePeakCount];
    const kova::DecimalLine<kPeakFormat> line(peak.magnitude, peak.magnitudeBucket, peak.duration,
                                              peak.durationBucket);
    __android_log_print(ANDROID_LOG_INFO, kova::kLogTag, "%s", line.text());
  }
  return static_cast<double>(NowNs() - start) / kLineBatch;
}

// Baseline: the same lines through liblog's own formatting of the format.
double PrintfBatch() {
  const int64_t start = NowNs();
  for (int i = 0; i < kLineBatch; ++i) {
    const PeakValues& peak = kLinePeaks[static_cast<size_t>(i) % kLinePeakCount];
    __android_log_print(ANDROID_LOG_INFO, kova::kLogTag, kPeakFormat,
                        static_cast<double>(peak.magnitude), peak.magnitudeBucket,
                        static_cast<double>(peak.duration), peak.durationBucket);
  }
  return static_cast<double>(NowNs() - start) / kLineBatch;
}

struct PeakLine {
  double decimalLineNs = 0, printfNs = 0;  // per line
};
std::vector<PeakLine>& PeakLineRuns() {
  static android::base::NoDestructor<std::vector<PeakLine>> runs;
  return *runs;
}

void BM_PeakLine(benchmark::State& state) {
  std::vector<double> decimalLine;
  std::vector<double> printfLine;
  bool decimalFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == decimalFirst) {
        decimalLine.push_back(DecimalLineBatch());
      } else {
        printfLine.push_back(PrintfBatch());
      }
    }
    decimalFirst = !decimalFirst;
    state.SetIterationTime(decimalLine.back() * kLineBatch * 1e-9);
  }
  PeakLine figures;
  figures.decimalLineNs = Median(decimalLine);
  figures.printfNs = Median(printfLine);
  PeakLineRuns().push_back(figures);
  state.counters["decimal_line_ns"] = figures.decimalLineNs;
  state.counters["printf_ns"] = figures.printfNs;
  state.counters["ratio"] = figures.decimalLineNs / figures.printfNs;
}

// --- Latency.

// Sends one drop event on `transport`'s path; returns the time just before the send.
int64_t SendDropEvent(const std::string& transport, const FakeChreDaemon::Packet& daemonPacket,
                      const std::vector<uint8_t>& wake) {
  int64_t start;
  if (transport == "socket") {
    start = NowNs();
    if (!socket_setup->daemon->SendRawTo(socket_setup->dropConnection, daemonPacket)) {
      Fail("the daemon's send failed");
    }
  } else {
    start = NowNs();
    hal_setup->binder->Send(wake);
  }
  return start;
}

// Keeps a repetition's percentiles for the summary and reports them as counters.
void ReportLatency(benchmark::State& state, const std::string& transport,
                   const std::vector<double>& library, const std::vector<double>& base) {
  Latency figures;
  figures.events = library.size();
  figures.p50 = Percentile(library, 0.5);
  figures.p99 = Percentile(library, 0.99);
  figures.baseP50 = Percentile(base, 0.5);
  figures.baseP99 = Percentile(base, 0.99);
  LatencyRuns()[transport].push_back(figures);
  state.counters["p50_us"] = figures.p50 / 1000;
  state.counters["p99_us"] = figures.p99 / 1000;
  state.counters["base_p50_us"] = figures.baseP50 / 1000;
  state.counters["base_p99_us"] = figures.baseP99 / 1000;
  state.counters["p99_ratio"] = figures.p99 / figures.baseP99;
}

void BM_DropLatency(benchmark::State& state, std::string transport) {
  const std::vector<uint8_t> payload = DropEventPayload();
  const FakeChreDaemon::Packet daemonPacket =
      FakeChreDaemon::NanoappMessagePacket(DropDetectClient::kNanoappId, kDropV6Type, payload);
  // The baseline carries a packet of the same size as the socket path's.
  const std::vector<uint8_t> basePacket(daemonPacket.begin(), daemonPacket.end());
  const std::vector<uint8_t> wake = {1};
  std::vector<double> library;
  std::vector<double> base;
  library.reserve(kLatencyEventsPerIteration * kLatencyIterations);
  base.reserve(kLatencyEventsPerIteration * kLatencyIterations);
  for (auto _ : state) {
    double iterationNs = 0;
    for (int i = 0; i < kLatencyEventsPerIteration; ++i) {
      const uint64_t target = Stats().count() + 1;
      const int64_t start = SendDropEvent(transport, daemonPacket, wake);
      const auto [count, lastNs] = Stats().WaitForCount(target);
      if (count < target) Fail("a drop event's atom never arrived");
      const double ns = static_cast<double>(lastNs - start);
      library.push_back(ns);
      iterationNs += ns;
      base.push_back(handoff->Once(basePacket));
    }
    Stats().ForgetAtoms();
    state.SetIterationTime(iterationNs * 1e-9 / kLatencyEventsPerIteration);
  }
  ReportLatency(state, transport, library, base);
}

template <class T, class F>
double MedianOf(const std::vector<T>& runs, F figure) {
  std::vector<double> values;
  for (const T& run : runs) values.push_back(figure(run));
  return Median(values);
}

// Prints the medians of one throughput variant's repetitions and its target.
void PrintThroughputSummary(const std::string& variant, const std::vector<Throughput>& runs) {
  const double library = MedianOf(runs, [](const Throughput& t) { return t.libraryRate; });
  const double bare = MedianOf(runs, [](const Throughput& t) { return t.bareRate; });
  const double ratio =
      MedianOf(runs, [](const Throughput& t) { return t.libraryRate / t.bareRate; });
  uint64_t dropped = 0;
  for (const Throughput& t : runs) dropped += t.dropped;
  printf(
      "\nSocket-path throughput, %s (medians of %zu repetitions, %d batches of %d"
      " barometric peaks each)\n",
      variant.c_str(), runs.size(), kThroughputBatchesPerRepetition, kThroughputBatch);
  printf(
      "  library   %10.0f msg/s  (daemon send -> SocketClient -> decode -> IpHealthClient"
      " -> reportVendorAtom -> stats service)\n",
      library);
  printf("  bare loop %10.0f msg/s  (daemon send -> epoll_wait + recv into a %zu-byte buffer)\n",
         bare, kReceiveSize);
  printf("  library/bare %.3f (target >= %.1f: %s); atoms dropped: %llu\n", ratio,
         kThroughputTarget, Verdict(ratio >= kThroughputTarget),
         static_cast<unsigned long long>(dropped));
}

// Prints the medians of the peak line's repetitions.
void PrintPeakLineSummary(const std::vector<PeakLine>& runs) {
  const double decimal = MedianOf(runs, [](const PeakLine& l) { return l.decimalLineNs; });
  const double printfNs = MedianOf(runs, [](const PeakLine& l) { return l.printfNs; });
  printf(
      "\nThe barometric peak's log line alone (medians of %zu repetitions of %d lines),"
      " through liblog to the discarding logger\n",
      runs.size(), kLineIterations * kLineBatch);
  printf("  DecimalLine, then \"%%s\"  %6.1f ns per line  (as IpHealthClient logs it)\n", decimal);
  printf("  the printf format      %6.1f ns per line  (baseline: liblog's vsnprintf)\n", printfNs);
  printf("  DecimalLine/printf %.2f\n",
         MedianOf(runs, [](const PeakLine& l) { return l.decimalLineNs / l.printfNs; }));
}

// Prints the medians of one transport's latency repetitions and its target.
void PrintLatencySummary(const std::string& transport, const std::vector<Latency>& runs) {
  const double p50 = MedianOf(runs, [](const Latency& l) { return l.p50; });
  const double p99 = MedianOf(runs, [](const Latency& l) { return l.p99; });
  const double baseP50 = MedianOf(runs, [](const Latency& l) { return l.baseP50; });
  const double baseP99 = MedianOf(runs, [](const Latency& l) { return l.baseP99; });
  const double ratio = MedianOf(runs, [](const Latency& l) { return l.p99 / l.baseP99; });
  printf("\nDrop event to atom latency, %s path (medians of %zu repetitions of %zu events)\n",
         transport.c_str(), runs.size(), runs.empty() ? size_t{0} : runs[0].events);
  printf("  library   p50 %7.1f us  p99 %7.1f us\n", p50 / 1000, p99 / 1000);
  printf(
      "  baseline  p50 %7.1f us  p99 %7.1f us  (seqpacket send -> recv -> condition"
      " variable -> another thread)\n",
      baseP50 / 1000, baseP99 / 1000);
  printf("  p99 ratio %.2f (target <= %.1f: %s); p50 ratio %.2f\n", ratio, kLatencyTarget,
         Verdict(ratio <= kLatencyTarget),
         MedianOf(runs, [](const Latency& l) { return l.p50 / l.baseP50; }));
}

// Prints the summary of every benchmark that ran, in the table's order.
void PrintSummary() {
  for (const auto& [variant, runs] : ThroughputRuns()) PrintThroughputSummary(variant, runs);
  if (!PeakLineRuns().empty()) PrintPeakLineSummary(PeakLineRuns());
  for (const auto& [transport, runs] : LatencyRuns()) PrintLatencySummary(transport, runs);
}

// Runs the three child processes; see the top of the file.
int RunAll(int argc, char** argv) {
  std::vector<std::string> passed(argv + 1, argv + argc);
  const auto with = [&](std::vector<std::string> own) {
    own.insert(own.end(), passed.begin(), passed.end());
    return own;
  };
  int failures = 0;
  printf("=== socket transport (discarding logger)\n");
  failures += kova::bench::RunSelf(with({"--transport=socket"})) != 0;
  char logPath[] = "/tmp/kova-bench-liblog-XXXXXX";
  const int logFd = mkstemp(logPath);
  if (logFd >= 0) close(logFd);
  printf("\n=== socket transport (real liblog, stderr to %s)\n", logPath);
  failures += kova::bench::RunSelf(with({"--transport=socket", "--real-log"}), logPath) != 0;
  struct stat attributes {};
  if (stat(logPath, &attributes) == 0) {
    size_t lines = 0;
    if (FILE* file = fopen(logPath, "r")) {
      for (int c; (c = fgetc(file)) != EOF;) lines += c == '\n';
      fclose(file);
    }
    printf(
        "  liblog wrote %zu lines (%lld bytes) to the file; every barometric peak logs one"
        " info line\n",
        lines, static_cast<long long>(attributes.st_size));
  }
  unlink(logPath);
  printf("\n=== HAL transport\n");
  failures += kova::bench::RunSelf(with({"--transport=hal"})) != 0;
  return failures == 0 ? 0 : 1;
}

// Hands the remaining flags to Google Benchmark, repetitions defaulting to
// 5; false if a flag is unknown.
bool InitializeBenchmark(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static std::string repetitions = "--benchmark_repetitions=5";
  if (!kova::bench::HasFlag(argc, argv, "benchmark_repetitions")) {
    args.push_back(repetitions.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Sets up the socket path and registers its benchmarks: throughput, and with
// the discarding logger also the drop latency and the peak line.
void RegisterSocketBenchmarks(bool realLog) {
  SetUpSocket(/*withDrop=*/!realLog);
  const std::string variant = realLog ? "real liblog to a file" : "discarding logger";
  benchmark::RegisterBenchmark(
      realLog ? "BM_SocketThroughput/real_liblog" : "BM_SocketThroughput/discarding_logger",
      BM_SocketThroughput, variant)
      ->Iterations(kThroughputBatchesPerRepetition)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  if (realLog) return;
  benchmark::RegisterBenchmark("BM_DropLatency/socket", BM_DropLatency, std::string("socket"))
      ->Iterations(kLatencyIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PeakLine", BM_PeakLine)
      ->Iterations(kLineIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

// Sets up the HAL path and registers its drop latency.
void RegisterHalBenchmarks() {
  SetUpHal();
  benchmark::RegisterBenchmark("BM_DropLatency/hal", BM_DropLatency, std::string("hal"))
      ->Iterations(kLatencyIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!kova::sim::EnterPrivateDevSocket(&error)) {
    fprintf(stderr, "receive_path_bench: no private /dev/socket (%s)\n", error.c_str());
    return 1;
  }
  std::string transport;
  const bool hasTransport = kova::bench::TakeFlag(&argc, argv, "transport", &transport);
  const bool realLog = kova::bench::TakeFlag(&argc, argv, "real-log", nullptr);
  if (!hasTransport) return RunAll(argc, argv);

  if (!realLog) __android_log_set_logger(CountingLogger);
  if (!InitializeBenchmark(argc, argv)) return 1;

  handoff = new HandoffBaseline;
  if (transport == "socket") {
    RegisterSocketBenchmarks(realLog);
  } else if (transport == "hal") {
    RegisterHalBenchmarks();
  } else {
    fprintf(stderr, "receive_path_bench: --transport must be socket or hal\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  fflush(stdout);
  TearDownSocket();
  TearDownHal();
  delete handoff;
  return 0;
}
