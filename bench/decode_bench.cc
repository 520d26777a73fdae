// Cost of HostProtocolHost::decodeMessageFromChre for a NanoappMessage with a
// 60-byte payload, and heap allocations per message, beside baselines that are
// measured in the same run, interleaved batch by batch with the figure they
// stand beside:
//
//   decode:       decodeMessageFromChre into a handler that reads the payload,
//                 as NanoappClient::handleNanoappMessage does.
//   floor:        what any decoder of this buffer has to do: a bare
//                 flatbuffers::Verifier pass with the same limits
//                 (VerifyMessageContainerBuffer) plus UnPackTo of the member
//                 into an object that is reused from message to message.
//   object API:   the same Verifier pass plus UnPack() of the whole container,
//                 which allocates the unpacked objects for every message.
//   verify only:  the Verifier pass alone, for scale.
//   receive:      a real send and recv of the same packet on a SOCK_SEQPACKET
//                 socketpair into a 32768-byte buffer, then decode into a
//                 handler that checks the nanoapp ID and calls an
//                 onNanoappMessage-like callback with the payload vector.
//   send+recv:    the same send and recv without the decode.
//
// Each benchmark iteration times one batch of every variant that it compares
// (rotating which goes first); a repetition reports the median of its batch
// means per message. Heap allocations are counted by replacing the global
// operator new for this program; the count covers every thread and is taken
// inside the timed loop, after a warm-up decode.
#include <android-base/no_destructor.h>
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <flatbuffers/flatbuffers.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "chre/protocol/chre_message_handlers.h"
#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_common.h"
#include "chre/protocol/host_protocol_host.h"

// --- Counting allocator: every operator new of this program counts once.

namespace {

std::atomic<uint64_t> allocations{0};

void* CountedAllocate(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (void* memory = malloc(size)) return memory;
  throw std::bad_alloc();
}

void* CountedAllocateAligned(size_t size, std::align_val_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
  // aligned_alloc wants a multiple of the alignment.
  size = (std::max<size_t>(size, 1) + align - 1) / align * align;
  if (void* memory = aligned_alloc(align, size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAllocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return CountedAllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return CountedAllocateAligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return CountedAllocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  free(memory);
}

namespace {

namespace fbs = ::chre::fbs;
using android::chre::HostProtocolHost;
using android::chre::IChreMessageHandlers;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kNanoappId = 0x5A656E7472001010;
constexpr uint32_t kMessageType = 6;
constexpr size_t kPayloadSize = 60;
constexpr size_t kReceiveSize = 32768;
constexpr double kDecodeTarget = 1.2;

constexpr uint8_t PayloadByte(size_t index) { return static_cast<uint8_t>(index * 7 + 1); }

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "decode_bench: %s\n", what);
  abort();
}

// The packet as the library's socket path builds it.
const std::vector<uint8_t>& Packet() {
  static const auto* packet = [] {
    std::array<uint8_t, kPayloadSize> payload;
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = PayloadByte(i);
    flatbuffers::FlatBufferBuilder builder(1024);
    chre::HostProtocolCommon::encodeNanoappMessage(builder, kNanoappId, kMessageType, 0x9010,
                                                   payload.data(), payload.size(), 0xFFFFFFFF,
                                                   0xFFFFFFFF, false, false, 0);
    return new std::vector<uint8_t>(builder.GetBufferPointer(),
                                    builder.GetBufferPointer() + builder.GetSize());
  }();
  return *packet;
}

// What a handler does with a message: read its ID, type and payload.
struct Seen {
  uint64_t nanoappId = 0;
  uint32_t messageType = 0;
  size_t size = 0;
  uint8_t last = 0;

  void Record(const fbs::NanoappMessageT& message) {
    nanoappId = message.nanoapp_id;
    messageType = message.message_type;
    size = message.message.size();
    last = size == 0 ? 0 : message.message[size - 1];
    benchmark::DoNotOptimize(message.message.data());
  }
  void Check() const {
    if (nanoappId != kNanoappId || messageType != kMessageType || size != kPayloadSize ||
        last != PayloadByte(kPayloadSize - 1)) {
      Fail("a decoded message differs from the one that was sent");
    }
  }
};

class RecordingHandlers : public IChreMessageHandlers {
 public:
  void handleNanoappMessage(const fbs::NanoappMessageT& message) override { seen.Record(message); }
  Seen seen;
};

// The socket path's handler: the ID check, then the feature's callback.
class ClientLikeHandlers : public IChreMessageHandlers {
 public:
  void handleNanoappMessage(const fbs::NanoappMessageT& message) override {
    if (message.nanoapp_id != kNanoappId) return;
    onNanoappMessage(message.message_type, message.message);
  }
  virtual void onNanoappMessage(uint32_t messageType, const std::vector<uint8_t>& payload) {
    seen.messageType = messageType;
    seen.nanoappId = kNanoappId;
    seen.size = payload.size();
    seen.last = payload.empty() ? 0 : payload.back();
    benchmark::DoNotOptimize(payload.data());
  }
  Seen seen;
};

bool VerifyLikeTheCodec(const uint8_t* buffer, size_t size) {
  flatbuffers::Verifier::Options options;
  options.max_depth = 64;
  options.max_tables = 1000000;
  options.check_alignment = true;
  flatbuffers::Verifier verifier(buffer, size, options);
  return fbs::VerifyMessageContainerBuffer(verifier);
}

// --- Measurement: batches of each variant, interleaved.

// `run(n)` handles n messages; the call through std::function is paid once
// per batch, not per message.
struct Variant {
  const char* name;
  std::function<void(int)> run;
};

template <typename Once>
std::function<void(int)> Repeated(Once once) {
  return [once](int count) mutable {
    for (int i = 0; i < count; ++i) once();
  };
}

struct VariantFigures {
  double ns = 0;  // median batch mean per message
  double allocationsPerMessage = 0;
};

int64_t Nanoseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  if (values.size() % 2 == 1) return values[middle];
  const double upper = values[middle];
  return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

// Runs every variant once per iteration in batches of `batch` messages.
std::vector<VariantFigures> MeasureInterleaved(benchmark::State& state,
                                               const std::vector<Variant>& variants, int batch) {
  // Warm-up: grows every reused buffer to its working size.
  for (const Variant& variant : variants) variant.run(64);
  const size_t count = variants.size();
  std::vector<std::vector<double>> means(count);
  for (auto& samples : means) samples.reserve(static_cast<size_t>(state.max_iterations));
  std::vector<uint64_t> allocated(count, 0);
  uint64_t messages = 0;
  size_t first = 0;
  for (auto _ : state) {
    int64_t timedNs = 0;
    for (size_t k = 0; k < count; ++k) {
      const size_t v = (first + k) % count;
      const Variant& variant = variants[v];
      const uint64_t before = allocations.load(std::memory_order_relaxed);
      const Clock::time_point start = Clock::now();
      variant.run(batch);
      const Clock::time_point end = Clock::now();
      allocated[v] += allocations.load(std::memory_order_relaxed) - before;
      means[v].push_back(static_cast<double>(Nanoseconds(end - start)) / batch);
      if (v == 0) timedNs = Nanoseconds(end - start);
    }
    first = (first + 1) % count;
    messages += static_cast<uint64_t>(batch);
    state.SetIterationTime(static_cast<double>(timedNs) * 1e-9);
  }
  std::vector<VariantFigures> figures(count);
  for (size_t v = 0; v < count; ++v) {
    figures[v].ns = Median(means[v]);
    figures[v].allocationsPerMessage =
        messages == 0 ? 0 : static_cast<double>(allocated[v]) / static_cast<double>(messages);
  }
  return figures;
}

// Per-repetition figures, for the summary after the run.
std::map<std::string, std::vector<std::vector<VariantFigures>>>& Repetitions() {
  static android::base::NoDestructor<
      std::map<std::string, std::vector<std::vector<VariantFigures>>>>
      repetitions;
  return *repetitions;
}

void BM_DecodeNanoappMessage(benchmark::State& state) {
  const std::vector<uint8_t>& packet = Packet();
  RecordingHandlers handlers;
  fbs::NanoappMessageT reused;
  Seen floorSeen;
  Seen objectApiSeen;
  const std::vector<Variant> variants = {
      {"decode", Repeated([&] {
         if (!HostProtocolHost::decodeMessageFromChre(packet.data(), packet.size(), handlers)) {
           Fail("the packet did not decode");
         }
       })},
      {"floor", Repeated([&] {
         if (!VerifyLikeTheCodec(packet.data(), packet.size())) Fail("the packet did not verify");
         fbs::GetMessageContainer(packet.data())->message_as_NanoappMessage()->UnPackTo(&reused);
         floorSeen.Record(reused);
       })},
      {"object API", Repeated([&] {
         if (!VerifyLikeTheCodec(packet.data(), packet.size())) Fail("the packet did not verify");
         const std::unique_ptr<fbs::MessageContainerT> container(
             fbs::GetMessageContainer(packet.data())->UnPack());
         objectApiSeen.Record(*container->message.AsNanoappMessage());
       })},
      {"verify only", Repeated([&] {
         benchmark::DoNotOptimize(VerifyLikeTheCodec(packet.data(), packet.size()));
       })},
  };
  const std::vector<VariantFigures> figures = MeasureInterleaved(state, variants, 1000);
  handlers.seen.Check();
  floorSeen.Check();
  objectApiSeen.Check();
  Repetitions()["decode"].push_back(figures);
  state.counters["decode_ns"] = figures[0].ns;
  state.counters["floor_ns"] = figures[1].ns;
  state.counters["ratio"] = figures[0].ns / figures[1].ns;
  state.counters["allocs_per_msg"] = figures[0].allocationsPerMessage;
  state.counters["objapi_ns"] = figures[2].ns;
  state.counters["ratio_objapi"] = figures[0].ns / figures[2].ns;
  state.counters["objapi_allocs"] = figures[2].allocationsPerMessage;
  state.counters["verify_ns"] = figures[3].ns;
}

class SocketPair {
 public:
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) Fail("socketpair failed");
  }
  ~SocketPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int sender() const { return fds_[0]; }
  int receiver() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

void BM_ReceiveAndDecode(benchmark::State& state) {
  const std::vector<uint8_t>& packet = Packet();
  SocketPair sockets;
  // One receive buffer for every packet, as the socket client has.
  std::vector<uint8_t> receiveBuffer(kReceiveSize);
  ClientLikeHandlers client;
  const auto sendAndReceive = [&]() -> size_t {
    if (send(sockets.sender(), packet.data(), packet.size(), 0) !=
        static_cast<ssize_t>(packet.size())) {
      Fail("send failed");
    }
    const ssize_t received = recv(sockets.receiver(), receiveBuffer.data(), kReceiveSize, 0);
    if (received != static_cast<ssize_t>(packet.size())) Fail("recv failed");
    return static_cast<size_t>(received);
  };
  const std::vector<Variant> variants = {
      {"receive", Repeated([&] {
         const size_t length = sendAndReceive();
         if (!HostProtocolHost::decodeMessageFromChre(receiveBuffer.data(), length, client)) {
           Fail("the packet did not decode");
         }
       })},
      {"send+recv", Repeated([&] { benchmark::DoNotOptimize(sendAndReceive()); })},
  };
  const std::vector<VariantFigures> figures = MeasureInterleaved(state, variants, 100);
  client.seen.Check();
  Repetitions()["receive"].push_back(figures);
  state.counters["receive_ns"] = figures[0].ns;
  state.counters["sendrecv_ns"] = figures[1].ns;
  state.counters["ratio"] = figures[0].ns / figures[1].ns;
  state.counters["allocs_per_msg"] = figures[0].allocationsPerMessage;
}

BENCHMARK(BM_DecodeNanoappMessage)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiveAndDecode)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);

double MedianOf(const std::vector<std::vector<VariantFigures>>& runs,
                const std::function<double(const std::vector<VariantFigures>&)>& figure) {
  std::vector<double> values;
  for (const auto& run : runs) values.push_back(figure(run));
  return Median(values);
}

// Prints the medians of BM_DecodeNanoappMessage's repetitions and its targets.
void PrintDecodeSummary(const std::vector<std::vector<VariantFigures>>& runs) {
  const double decode = MedianOf(runs, [](const auto& f) { return f[0].ns; });
  const double floor = MedianOf(runs, [](const auto& f) { return f[1].ns; });
  const double ratio = MedianOf(runs, [](const auto& f) { return f[0].ns / f[1].ns; });
  const double allocs = MedianOf(runs, [](const auto& f) { return f[0].allocationsPerMessage; });
  const double objectApi = MedianOf(runs, [](const auto& f) { return f[2].ns; });
  const double objectApiAllocs =
      MedianOf(runs, [](const auto& f) { return f[2].allocationsPerMessage; });
  const double verify = MedianOf(runs, [](const auto& f) { return f[3].ns; });
  printf("\nNanoappMessage, %zu-byte payload, %zu-byte packet (medians of %zu repetitions)\n",
         kPayloadSize, Packet().size(), runs.size());
  printf("  decode      %7.1f ns/msg  %.3f allocations/msg\n", decode, allocs);
  printf("  floor       %7.1f ns/msg  (Verifier + UnPackTo of the member into a reused object)\n",
         floor);
  printf("  object API  %7.1f ns/msg  %.3f allocations/msg  (Verifier + UnPack of the container)\n",
         objectApi, objectApiAllocs);
  printf("  verify only %7.1f ns/msg  (the Verifier pass alone, for scale)\n", verify);
  printf("  decode/floor %.3f (target <= %.1f: %s), decode/object API %.3f\n", ratio, kDecodeTarget,
         ratio <= kDecodeTarget ? "met" : "NOT met",
         MedianOf(runs, [](const auto& f) { return f[0].ns / f[2].ns; }));
  printf("  allocations per decoded message: %.3f (target 0: %s)\n", allocs,
         allocs == 0 ? "met" : "NOT met");
}

// Prints the medians of BM_ReceiveAndDecode's repetitions and its target.
void PrintReceiveSummary(const std::vector<std::vector<VariantFigures>>& runs) {
  const double receive = MedianOf(runs, [](const auto& f) { return f[0].ns; });
  const double base = MedianOf(runs, [](const auto& f) { return f[1].ns; });
  const double ratio = MedianOf(runs, [](const auto& f) { return f[0].ns / f[1].ns; });
  const double allocs = MedianOf(runs, [](const auto& f) { return f[0].allocationsPerMessage; });
  printf(
      "\nsocketpair send + recv into a %zu-byte buffer + decode + callback (medians of %zu"
      " repetitions)\n",
      kReceiveSize, runs.size());
  printf("  receive     %7.1f ns/msg  %.3f allocations/msg\n", receive, allocs);
  printf("  send+recv   %7.1f ns/msg\n", base);
  printf(
      "  receive/send+recv %.3f; allocations per message from recv to the callback: %.3f"
      " (target 0: %s)\n",
      ratio, allocs, allocs == 0 ? "met" : "NOT met");
}

// Prints the summary of each benchmark that ran.
void PrintSummary() {
  auto& repetitions = Repetitions();
  if (repetitions.count("decode") != 0) PrintDecodeSummary(repetitions["decode"]);
  if (repetitions.count("receive") != 0) PrintReceiveSummary(repetitions["receive"]);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing on these paths logs; should anything, measure the formatting only.
  __android_log_set_logger([](const __android_logger_data*, const char*) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
