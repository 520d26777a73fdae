// KovaReporter::reportVendorAtom latency while the reporting thread is stalled,
// with 1, 4 and 8 producer threads, beside two baselines from the same run:
// one copy of the same VendorAtom and one uncontended std::mutex lock+unlock.
//
// Every call is timed on its own with the steady clock; the clock's own cost
// (the median of an empty timed region) is subtracted from every figure. Two
// regimes, each round starting with the reporting thread stalled on a "plug"
// atom and the queue empty (the stats call is one-way, so a stalled service
// would not hold the thread: with no service, the plug's failed look-up is
// logged, and the log call holds the thread, as a slow log would):
//   accepted: the producers make 256 reports in all, which fill the queue;
//   refused:  the queue is filled first (untimed), then the producers make
//             256 reports in all, each refused: rendered and logged (to a
//             discarding logger) after the queue lock is released.
// The thread stays stalled until every producer has returned, so a round
// only completes if no producer ever waits for it. After each round the
// service runs, the thread goes on (the plug is dropped), and the service
// must receive exactly the 256 queued atoms, which checks that the queue
// held no more than its bound.
#include <android-base/no_destructor.h>
#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binder_standin/service_control.h"
#include "reporting/kova_reporter.h"
#include "reporting/vendor_atom_builders.h"
#include "sim/fake_stats_service.h"

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom;
using ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter;
using ::kova::sim::FakeStatsService;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 200;
constexpr int kBaselineSamples = 100000;
constexpr size_t kReportsPerRound = KovaReporter::kMaxQueuedAtoms;

// A drop-event-sized atom: 17 values, as the drop detection client sends.
const VendorAtom& BenchAtom() {
  static const android::base::NoDestructor<VendorAtom> atom(createVendorAtom(
      100031, "", 1, 2, 3, 4.5f, 5.5f, 6, true, 7, 8, 9, 10, 11, 12.5f, 13.5f, 14.5f, 15.5f, 16));
  return *atom;
}

int64_t clock_overhead_ns = 0;

template <class Op>
int64_t TimeOne(Op&& op) {
  const Clock::time_point start = Clock::now();
  op();
  const Clock::time_point end = Clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

struct Figures {
  double medianNs = 0;
  double p99_ns = 0;
  double maxNs = 0;
  size_t samples = 0;
};

std::map<std::string, Figures>& Results() {
  static android::base::NoDestructor<std::map<std::string, Figures>> results;
  return *results;
}

// The sample at `fraction` of the sorted samples, less `overhead`.
double Percentile(std::vector<int64_t>* samples, double fraction, int64_t overhead) {
  const size_t index =
      std::min(samples->size() - 1, static_cast<size_t>(fraction * samples->size()));
  std::nth_element(samples->begin(), samples->begin() + index, samples->end());
  return static_cast<double>(std::max<int64_t>(0, (*samples)[index] - overhead));
}

Figures Summarise(std::vector<int64_t> samples, int64_t overhead) {
  Figures figures;
  figures.samples = samples.size();
  figures.medianNs = Percentile(&samples, 0.5, overhead);
  figures.p99_ns = Percentile(&samples, 0.99, overhead);
  figures.maxNs = Percentile(&samples, 1.0, overhead);
  return figures;
}

// Per-call samples still hold the clock's cost; batch means do not.
void Publish(benchmark::State& state, const std::string& name, std::vector<int64_t> samples,
             int64_t overhead) {
  const Figures figures = Summarise(std::move(samples), overhead);
  Results()[name] = figures;
  state.counters["median_ns"] = figures.medianNs;
  state.counters["p99_ns"] = figures.p99_ns;
  state.counters["max_ns"] = figures.maxNs;
}

void MeasureClockOverhead() {
  std::vector<int64_t> samples(kBaselineSamples);
  for (int64_t& sample : samples) sample = TimeOne([] {});
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  clock_overhead_ns = samples[samples.size() / 2];
}

// The process's log: every line is discarded (refusals are logged; measure
// the formatting, not a terminal), but while plugged the reporter's line for
// a failed look-up holds its thread until unplugged.
class PluggingLog {
 public:
  static PluggingLog& Get() {
    static android::base::NoDestructor<PluggingLog> log;  // the reporter logs until exit
    return *log;
  }

  static void Write(const __android_logger_data*, const char* message) {
    if (std::string(message) == "Failed to get IStats service.") Get().Hold();
  }

  // From now on the next failed look-up holds the thread that logs it.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  // Waits until a thread is held; false after 10 s.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = false;
    changed_.notify_all();
  }

 private:
  void Hold() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!closed_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !closed_; });
    held_ = false;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool closed_ = false;  // guarded by mu_
  bool held_ = false;    // guarded by mu_
};

// The stats service that the reporter reaches, and the reporting thread
// stalled at will.
class StalledService {
 public:
  StalledService() : service_(ndk::SharedRefBase::make<FakeStatsService>()) {
    binder_standin::ResetServiceManager();
    service_->Publish();
  }

  // Leaves the reporting thread stalled on the plug with the queue empty.
  void Plug() {
    FakeStatsService::Unpublish();
    FakeStatsService::Undeclare();
    PluggingLog::Get().Close();
    KovaReporter::reportVendorAtom(BenchAtom());
    // A reporter that has found the service declared waits for it in its
    // look-up, as long as it takes: cut that wait short, so that the look-up
    // fails and its log line meets the plug.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (binder_standin::ServiceWaiterCount() == 0 && !PluggingLog::Get().Held()) {
      if (std::chrono::steady_clock::now() > deadline) Fail("the reporting thread did not look up");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    binder_standin::CancelServiceWaits();
    if (!PluggingLog::Get().WaitHeld()) Fail("the plug did not stall the reporting thread");
  }

  // Lets everything through; exactly `queued` atoms must arrive.
  void Unplug(size_t queued) {
    if (service_->AtomCount() != expected_) Fail("the service got atoms while stalled");
    service_->Publish();
    PluggingLog::Get().Open();
    expected_ += queued;
    if (!service_->WaitForCompleted(expected_)) Fail("queued atoms were not delivered");
    if (!service_->WaitForIdle()) Fail("the service did not run its calls");
    service_->ForgetAtoms();
    // One more would mean the queue had held more than its bound.
    if (service_->AtomCount() != expected_) Fail("more atoms than the queue may hold");
  }

 private:
  [[noreturn]] static void Fail(const char* what) {
    fprintf(stderr, "kova_reporter_bench: %s\n", what);
    abort();
  }

  std::shared_ptr<FakeStatsService> service_;
  size_t expected_ = 0;
};

StalledService& Service() {
  static android::base::NoDestructor<StalledService> service;
  return *service;
}

// Producer threads that live for a whole benchmark, so that no round pays
// for thread creation or a cold allocator. Each round, every thread makes
// its share of kReportsPerRound reports, all starting together, each timed.
class ProducerPool {
 public:
  explicit ProducerPool(int producers) : samples_(producers) {
    for (int p = 0; p < producers; ++p) threads_.emplace_back([this, p] { Loop(p); });
  }
  ~ProducerPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  ProducerPool(const ProducerPool&) = delete;
  ProducerPool& operator=(const ProducerPool&) = delete;

  std::vector<int64_t> Round() {
    std::unique_lock<std::mutex> lock(mu_);
    done_ = 0;
    arrived_.store(0);
    ++generation_;
    start_.notify_all();
    finished_.wait(lock, [this] { return done_ == static_cast<int>(threads_.size()); });
    std::vector<int64_t> all;
    for (auto& samples : samples_) {
      all.insert(all.end(), samples.begin(), samples.end());
      samples.clear();
    }
    return all;
  }

 private:
  void Loop(int index) {
    const int producers = static_cast<int>(samples_.size());
    const size_t reports = kReportsPerRound / producers;
    pthread_setname_np(pthread_self(), "producer");
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      std::vector<int64_t>& samples = samples_[index];
      samples.reserve(reports);
      arrived_.fetch_add(1);
      while (arrived_.load() < producers) {
      }
      for (size_t i = 0; i < reports; ++i) {
        samples.push_back(TimeOne([] { KovaReporter::reportVendorAtom(BenchAtom()); }));
      }
      std::lock_guard<std::mutex> lock(mu_);
      ++done_;
      finished_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable start_;
  std::condition_variable finished_;
  uint64_t generation_ = 0;  // guarded by mu_
  int done_ = 0;             // guarded by mu_
  bool stop_ = false;        // guarded by mu_
  std::atomic<int> arrived_{0};
  std::vector<std::vector<int64_t>> samples_;  // each written by its thread during a round
  std::vector<std::thread> threads_;
};

// Baselines are timed in batches of kBatch operations (one operation is too
// short for the clock); a sample is the mean of one batch.
constexpr int kBatch = 64;

template <class Op, class After>
std::vector<int64_t> BatchSamples(int batches, Op&& op, After&& after) {
  std::vector<int64_t> samples;
  samples.reserve(batches);
  for (int b = 0; b < batches; ++b) {
    const int64_t total = TimeOne([&] {
      for (int i = 0; i < kBatch; ++i) op(i);
    });
    after();
    samples.push_back((total - clock_overhead_ns + kBatch / 2) / kBatch);
  }
  return samples;
}

// One copy of the atom, kept until the end of its batch as a queued copy is
// kept (the allocator then recycles memory that this thread freed itself).
void BM_CopyAtom(benchmark::State& state) {
  std::vector<std::optional<VendorAtom>> slots(kBatch);
  std::vector<int64_t> samples;
  for (auto _ : state) {
    samples = BatchSamples(
        kBaselineSamples / kBatch,
        [&](int i) {
          slots[i].emplace(BenchAtom());
          benchmark::DoNotOptimize(slots[i]);
        },
        [&] {
          for (auto& slot : slots) slot.reset();
        });
  }
  Publish(state, "copy", std::move(samples), 0);
}

// One copy appended to a queue whose atoms another thread frees, as the
// reporting thread frees a delivered batch: the copy lands in memory that
// another core touched last. Timed per call, like the reports.
void BM_CopyAtomFreedElsewhere(benchmark::State& state) {
  std::vector<int64_t> samples;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto* queue = new std::deque<VendorAtom>;
      for (size_t i = 0; i < kReportsPerRound; ++i) {
        samples.push_back(TimeOne([&] {
          VendorAtom copy(BenchAtom());
          queue->push_back(std::move(copy));
        }));
      }
      std::thread([queue] { delete queue; }).join();
    }
  }
  Publish(state, "copy (freed elsewhere)", std::move(samples), clock_overhead_ns);
}

void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  std::vector<int64_t> samples;
  for (auto _ : state) {
    samples = BatchSamples(
        kBaselineSamples / kBatch,
        [&](int) {
          mutex.lock();
          benchmark::ClobberMemory();
          mutex.unlock();
        },
        [] {});
  }
  Publish(state, "lock+unlock", std::move(samples), 0);
}

void BM_ReportAccepted(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  ProducerPool pool(producers);
  std::vector<int64_t> samples;
  for (auto _ : state) {
    Service().Plug();
    std::vector<int64_t> round = pool.Round();
    Service().Unplug(round.size());
    int64_t total = 0;
    for (int64_t sample : round) total += sample;
    state.SetIterationTime(static_cast<double>(total) * 1e-9 / round.size());
    samples.insert(samples.end(), round.begin(), round.end());
  }
  Publish(state, "accepted/" + std::to_string(producers), std::move(samples), clock_overhead_ns);
}

void BM_ReportRefused(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  ProducerPool pool(producers);
  std::vector<int64_t> samples;
  for (auto _ : state) {
    Service().Plug();
    for (size_t i = 0; i < KovaReporter::kMaxQueuedAtoms; ++i) {
      KovaReporter::reportVendorAtom(BenchAtom());
    }
    std::vector<int64_t> round = pool.Round();
    Service().Unplug(KovaReporter::kMaxQueuedAtoms);
    int64_t total = 0;
    for (int64_t sample : round) total += sample;
    state.SetIterationTime(static_cast<double>(total) * 1e-9 / round.size());
    samples.insert(samples.end(), round.begin(), round.end());
  }
  Publish(state, "refused/" + std::to_string(producers), std::move(samples), clock_overhead_ns);
}

BENCHMARK(BM_CopyAtom)->Iterations(1);
BENCHMARK(BM_CopyAtomFreedElsewhere)->Iterations(1);
BENCHMARK(BM_MutexLockUnlock)->Iterations(1);
BENCHMARK(BM_ReportAccepted)->Arg(1)->Arg(4)->Arg(8)->Iterations(kRounds)->UseManualTime();
BENCHMARK(BM_ReportRefused)->Arg(1)->Arg(4)->Arg(8)->Iterations(kRounds)->UseManualTime();

void PrintSummary() {
  std::map<std::string, Figures>& results = Results();
  for (const char* name : {"copy", "copy (freed elsewhere)", "lock+unlock"}) {
    if (results.count(name) == 0) return;
  }
  const double copy = results["copy"].medianNs;
  const double lock = results["lock+unlock"].medianNs;
  const double baseline = copy + lock;
  const double handoff = results["copy (freed elsewhere)"].medianNs + lock;
  printf(
      "\nreportVendorAtom with the reporting thread stalled (per call; clock cost %lld ns"
      " subtracted)\n",
      static_cast<long long>(clock_overhead_ns));
  printf(
      "  base = one copy of the atom (%.0f ns) + one uncontended mutex lock+unlock (%.0f ns)"
      " = %.0f ns\n",
      copy, lock, baseline);
  printf("    (medians of %d-operation means; each copy is kept until its batch ends)\n", kBatch);
  printf(
      "  handoff = a copy appended to a queue that another thread frees (%.0f ns, p99 %.0f ns)"
      " + lock+unlock = %.0f ns\n",
      results["copy (freed elsewhere)"].medianNs, results["copy (freed elsewhere)"].p99_ns,
      handoff);
  printf("  %-9s %9s %10s %9s %10s %12s %9s %15s\n", "regime", "producers", "median ns", "p99 ns",
         "max ns", "median/base", "p99/base", "median/handoff");
  for (const char* regime : {"accepted", "refused"}) {
    for (int producers : {1, 4, 8}) {
      const std::string name = std::string(regime) + "/" + std::to_string(producers);
      if (results.count(name) == 0) continue;
      const Figures& f = results[name];
      printf("  %-9s %9d %10.0f %9.0f %10.0f %11.2fx %8.2fx %14.2fx\n", regime, producers,
             f.medianNs, f.p99_ns, f.maxNs, f.medianNs / baseline, f.p99_ns / baseline,
             f.medianNs / handoff);
    }
  }
  printf(
      "  every round: all producers returned while the reporting thread was stalled, and the"
      " service then got exactly the %zu queued atoms (the rest were refused)\n",
      KovaReporter::kMaxQueuedAtoms);
}

}  // namespace

int main(int argc, char** argv) {
  __android_log_set_logger(PluggingLog::Write);
  MeasureClockOverhead();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
