// kova-msg decode of a long capture: time and memory per line, beside
// baselines measured in the same run, to show that decode streams (its
// memory stays flat whatever the capture's length):
//
//   decode, decode --json:  KovaMsg::Run({"decode", [--json], FILE}) of a
//                           capture of --lines lines (default 1,000,000),
//                           its output to a stream that counts and discards.
//   short decode:           the same of a capture of the first 1,000 lines:
//                           the memory that decode needs for any capture.
//   read lines:             std::getline of every line of the long capture,
//                           each written to the same stream: what any
//                           line-by-line reader costs.
//
// A capture cycles through four lines as kova-sim writes them: a HAL
// message to the host (ip_health's barometric peak, decoded through the
// library as `payload` does), a display change, a packet to the hub (the
// nanoapp list request) and a HAL message to the hub without a payload.
//
// Each iteration runs every variant once, in turn; memory is measured per
// variant: its peak of live heap bytes (a replaced global operator new that
// tracks malloc_usable_size) above what was live before it, and its peak
// RSS (VmHWM, reset through /proc/self/clear_refs) above the RSS before it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/kova-msg/kova_msg.h"

// --- Tracking allocator: the live heap bytes of operator new, and their peak.

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<uint64_t> allocatedBytes{0};

void* Tracked(void* memory) {
  if (memory == nullptr) throw std::bad_alloc();
  const int64_t size = static_cast<int64_t>(malloc_usable_size(memory));
  allocatedBytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
  const int64_t live = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return memory;
}

void Untracked(void* memory) {
  if (memory == nullptr) return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed);
  free(memory);
}

void* TrackedAligned(size_t size, std::align_val_t alignment) {
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
  size = (std::max<size_t>(size, 1) + align - 1) / align * align;
  return Tracked(aligned_alloc(align, size));
}

}  // namespace

void* operator new(size_t size) { return Tracked(malloc(std::max<size_t>(size, 1))); }
void* operator new[](size_t size) { return Tracked(malloc(std::max<size_t>(size, 1))); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return TrackedAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return TrackedAligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return TrackedAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* memory) noexcept { Untracked(memory); }
void operator delete[](void* memory) noexcept { Untracked(memory); }
void operator delete(void* memory, size_t) noexcept { Untracked(memory); }
void operator delete[](void* memory, size_t) noexcept { Untracked(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Untracked(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Untracked(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { Untracked(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { Untracked(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { Untracked(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { Untracked(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  Untracked(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  Untracked(memory);
}

namespace {

using kova::bench::Median;
using kova::bench::NowNs;
using kova::msg::KovaMsg;

constexpr size_t kShortLines = 1000;
// Flat: the long capture's decode needs at most this much more heap than
// the short one's.
constexpr double kFlatTarget = 1.5;

size_t longLines = 1000000;
std::string longCapture;
std::string shortCapture;

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "kova_msg_decode_bench: %s\n", what.c_str());
  abort();
}

// The capture's lines, as kova-sim writes them.
std::string CaptureLine(size_t index) {
  char time[32];
  snprintf(time, sizeof time, "%.6f", static_cast<double>(index) * 0.001);
  switch (index % 4) {
    case 0:
      return std::string(time) +
             " to_host ip_health 3 endpoint=0xffff permissions=- reliable=0 seq=0 "
             "0000803f0000c842";
    case 1:
      return std::string(time) + " display Off";
    case 2:
      return std::string(time) +
             " to_hub packet client=0 "
             "1000000000000a001000070008000e000a000000000000040c000000000000000400040004000000";
    default:
      return std::string(time) +
             " to_hub drop_detect 1 endpoint=0x1 permissions=- reliable=0 seq=0 -";
  }
}

void WriteCapture(const std::string& path, size_t lines) {
  std::ofstream file(path, std::ios::binary);
  file << "# kova-capture 1 kova_msg_decode_bench\n";
  for (size_t i = 0; i < lines; ++i) file << CaptureLine(i) << '\n';
  if (!file.flush()) Fail("cannot write " + path);
}

// Counts what is written to it and keeps none of it.
class CountingOutput : public std::streambuf {
 public:
  size_t count() const { return count_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize size) override {
    count_ += static_cast<size_t>(size);
    return size;
  }

 private:
  size_t count_ = 0;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
int64_t StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtoll(line.c_str() + prefix.size(), nullptr, 10);
  }
  Fail(std::string("no ") + field + " in /proc/self/status");
}

// Sets VmHWM back to the current RSS.
void ResetPeakRss() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  if (!clearRefs.flush()) Fail("cannot reset the peak RSS through /proc/self/clear_refs");
}

struct Figures {
  double nsPerLine = 0;
  double peakHeapBytes = 0;  // above what was live before
  double peakRssKib = 0;     // above the RSS before
  double allocatedPerLine = 0;
  size_t outputBytes = 0;
};

Figures Measure(size_t lines, const std::function<size_t()>& run) {
  ResetPeakRss();
  const int64_t rssBefore = StatusKib("VmRSS");
  const int64_t liveBefore = liveBytes.load();
  peakBytes.store(liveBefore);
  const uint64_t allocatedBefore = allocatedBytes.load();
  const int64_t start = NowNs();
  Figures figures;
  figures.outputBytes = run();
  const int64_t elapsed = NowNs() - start;
  figures.nsPerLine = static_cast<double>(elapsed) / static_cast<double>(lines);
  figures.peakHeapBytes = static_cast<double>(peakBytes.load() - liveBefore);
  figures.peakRssKib = static_cast<double>(StatusKib("VmHWM") - rssBefore);
  figures.allocatedPerLine =
      static_cast<double>(allocatedBytes.load() - allocatedBefore) / static_cast<double>(lines);
  return figures;
}

size_t Decode(const std::string& path, bool json) {
  std::vector<std::string> arguments = {"decode"};
  if (json) arguments.push_back("--json");
  arguments.push_back(path);
  std::istringstream in;
  CountingOutput counted;
  std::ostream out(&counted);
  std::ostringstream err;
  const int status = KovaMsg::Run(arguments, in, out, err);
  if (status != KovaMsg::kOk)
    Fail("decode ended with status " + std::to_string(status) + ": " + err.str());
  return counted.count();
}

size_t ReadLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  CountingOutput counted;
  std::ostream out(&counted);
  std::string line;
  while (std::getline(file, line)) out << line << '\n';
  return counted.count();
}

enum Variant { kDecode, kDecodeJson, kShortDecode, kShortDecodeJson, kReadLines, kVariants };
const char* const kNames[kVariants] = {"decode", "decode --json", "short decode",
                                       "short decode --json", "read lines"};

std::vector<std::vector<Figures>>& Repetitions() {
  static auto* repetitions = new std::vector<std::vector<Figures>>();
  return *repetitions;
}

void BM_DecodeCapture(benchmark::State& state) {
  std::vector<Figures> figures(kVariants);
  for (auto _ : state) {
    figures[kReadLines] = Measure(longLines, [] { return ReadLines(longCapture); });
    figures[kShortDecode] = Measure(kShortLines, [] { return Decode(shortCapture, false); });
    figures[kShortDecodeJson] = Measure(kShortLines, [] { return Decode(shortCapture, true); });
    figures[kDecode] = Measure(longLines, [] { return Decode(longCapture, false); });
    figures[kDecodeJson] = Measure(longLines, [] { return Decode(longCapture, true); });
    state.SetIterationTime(figures[kDecode].nsPerLine * static_cast<double>(longLines) * 1e-9);
  }
  Repetitions().push_back(figures);
  state.counters["decode_ns_per_line"] = figures[kDecode].nsPerLine;
  state.counters["json_ns_per_line"] = figures[kDecodeJson].nsPerLine;
  state.counters["read_ns_per_line"] = figures[kReadLines].nsPerLine;
  state.counters["decode_peak_heap"] = figures[kDecode].peakHeapBytes;
  state.counters["short_peak_heap"] = figures[kShortDecode].peakHeapBytes;
  state.counters["json_peak_heap"] = figures[kDecodeJson].peakHeapBytes;
  state.counters["short_json_peak_heap"] = figures[kShortDecodeJson].peakHeapBytes;
  state.counters["decode_peak_rss_kib"] = figures[kDecode].peakRssKib;
  state.counters["json_peak_rss_kib"] = figures[kDecodeJson].peakRssKib;
  state.counters["read_peak_rss_kib"] = figures[kReadLines].peakRssKib;
}

BENCHMARK(BM_DecodeCapture)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double MedianOf(Variant variant, double Figures::*figure) {
  std::vector<double> values;
  for (const std::vector<Figures>& run : Repetitions()) values.push_back(run[variant].*figure);
  return Median(values);
}

void PrintSummary() {
  if (Repetitions().empty()) return;
  printf(
      "\nkova-msg decode of a %zu-line capture (%zu-line short one; medians of %zu "
      "repetitions)\n",
      longLines, kShortLines, Repetitions().size());
  printf("  %-20s %10s %10s %14s %14s %14s\n", "variant", "ns/line", "lines/s", "peak heap B",
         "peak RSS KiB", "alloc B/line");
  for (int v = 0; v < kVariants; ++v) {
    const Variant variant = static_cast<Variant>(v);
    const double ns = MedianOf(variant, &Figures::nsPerLine);
    printf("  %-20s %10.0f %10.0f %14.0f %14.0f %14.1f\n", kNames[v], ns, 1e9 / ns,
           MedianOf(variant, &Figures::peakHeapBytes), MedianOf(variant, &Figures::peakRssKib),
           MedianOf(variant, &Figures::allocatedPerLine));
  }
  const double readNs = MedianOf(kReadLines, &Figures::nsPerLine);
  printf("  decode/read lines %.1f, decode --json/read lines %.1f (time per line)\n",
         MedianOf(kDecode, &Figures::nsPerLine) / readNs,
         MedianOf(kDecodeJson, &Figures::nsPerLine) / readNs);
  const double flat = MedianOf(kDecode, &Figures::peakHeapBytes) /
                      std::max(1.0, MedianOf(kShortDecode, &Figures::peakHeapBytes));
  const double flatJson = MedianOf(kDecodeJson, &Figures::peakHeapBytes) /
                          std::max(1.0, MedianOf(kShortDecodeJson, &Figures::peakHeapBytes));
  printf("  peak heap, long/short capture: decode %.2f, decode --json %.2f (target <= %.1f: %s)\n",
         flat, flatJson, kFlatTarget,
         kova::bench::Verdict(flat <= kFlatTarget && flatJson <= kFlatTarget));
}

}  // namespace

int main(int argc, char** argv) {
  std::string lines;
  if (kova::bench::TakeFlag(&argc, argv, "lines", &lines)) {
    longLines = std::strtoull(lines.c_str(), nullptr, 10);
    if (longLines < kShortLines) Fail("--lines must be at least 1000");
  }
  char directory[] = "/tmp/kova_msg_decode_bench.XXXXXX";
  if (mkdtemp(directory) == nullptr) Fail("mkdtemp failed");
  longCapture = std::string(directory) + "/long.capture";
  shortCapture = std::string(directory) + "/short.capture";
  WriteCapture(longCapture, longLines);
  WriteCapture(shortCapture, kShortLines);
  // The library's first use (its reporter, the fake stats service) is paid
  // before any variant is measured.
  Decode(shortCapture, false);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  unlink(longCapture.c_str());
  unlink(shortCapture.c_str());
  rmdir(directory);
  return 0;
}
