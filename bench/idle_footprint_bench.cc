// What the library costs a host process while nothing happens, measured as a
// host uses it: dlopen of libkovananoappclients.so and a call of
// SpawnKovaNanoappClientsAsync (or, in a library without the entry point, of
// the three create() functions in the entry's order).
//
//   footprint: resident memory (RSS, and PSS from /proc/self/smaps_rollup)
//     before the dlopen and after the clients have connected and settled,
//     and the threads before and after, each library thread by name with
//     what it waits on (/proc/self/task/TID/wchan and syscall). Baseline: the
//     memory that the same number of plain threads parked in a wait add.
//   idle cost: with every client connected and nothing happening, the
//     voluntary and involuntary context switches of every library thread
//     (/proc/self/task/TID/status) over windows of 30 s (--idle-seconds
//     shortens them for quick runs). Baseline: a thread of the benchmark's
//     own parked in epoll_wait without time-out over the same windows.
//
// Each transport runs in a process of its own, its fakes in a helper process
// forked before any thread starts (so that neither their memory nor their
// threads count): the CHRE daemon (socket transport) and the display's state
// file (a FakeBacklight showing "On", so IpHealthClient enables its nanoapp).
// The stats service, and on the HAL transport the context hub, are binder
// services of the measured process itself (the binder stand-in is
// in-process); they start no thread of their own while idle, and the hub's
// delivery threads are joined before anything is measured.
//
// Run without --transport, the program runs both transports side by side
// (--transport=socket and --transport=hal) and prints their reports. Flags:
//   --idle-seconds=N   length of one idle window (default 30)
//   --repetitions=N    idle windows per transport (default 5)
//   --library=PATH     the library (default: ../libkovananoappclients.so
//                      beside this program's directory)

// g++ 12 takes the release of a client handle, which deletes the client
// through its reference-counted base (a base at an offset, with a virtual
// destructor), for a delete of a pointer into the middle of an object. The
// delete is the ordinary virtual one; the warning is raised inside the
// platform header, so it is silenced for this file before the includes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include <aidl/android/hardware/contexthub/ContextHubMessage.h>
#include <aidl/android/hardware/contexthub/NanoappInfo.h>
#include <android/binder_interface_utils.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "binder_standin/service_control.h"
#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"
#include "sim/fake_backlight.h"
#include "sim/fake_chre_daemon.h"
#include "sim/fake_context_hub.h"
#include "sim/fake_stats_service.h"
#include "sim/private_namespace.h"

namespace {

using ::kova::bench::Median;
using ::kova::bench::Verdict;
using ::kova::sim::FakeChreDaemon;
using ::kova::sim::FakeContextHub;

constexpr double kFootprintTargetMiB = 2.0;
constexpr char kSpawnSymbol[] = "_Z28SpawnKovaNanoappClientsAsyncv";
constexpr char kCreateDropSymbol[] = "_ZN16DropDetectClient6createEv";
constexpr char kCreateIpHealthSymbol[] = "_ZN14IpHealthClient6createEv";
constexpr char kCreateMotionSymbol[] = "_ZN23MotionStateDetectClient6createEv";
// The ar_bridge nanoapp of MotionStateDetectClient.
constexpr uint64_t kMotionNanoappId = 0x5A656E747200101B;
constexpr uint64_t kNanoapps[] = {DropDetectClient::kNanoappId, IpHealthClient::kNanoappId,
                                  kMotionNanoappId};
// The nanoapps' answers to ENABLE: drop_detect "enabled" (2), ar_bridge
// "feature enabled" (3).
constexpr uint32_t kDropEnable = 1, kDropEnabled = 2;
constexpr uint32_t kMotionEnable = 0, kMotionEnabled = 3;
constexpr auto kSettleWait = std::chrono::seconds(20);

FILE* report = stdout;

[[noreturn]] void Fail(const std::string& what) {
  fprintf(report, "idle_footprint_bench: %s\n", what.c_str());
  fprintf(stderr, "idle_footprint_bench: %s\n", what.c_str());
  fflush(nullptr);
  _exit(1);
}

// --- /proc readers.

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The value of "Key:" in a /proc file of "Key: value kB" lines; -1 if absent.
long long ProcField(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::atoll(line.c_str() + key.size() + 1);
    }
  }
  return -1;
}

struct Memory {
  long long rssKiB = 0;
  long long pssKiB = -1;  // -1 without smaps_rollup
};

Memory ReadMemory() {
  Memory memory;
  memory.rssKiB = ProcField(ReadFile("/proc/self/status"), "VmRSS");
  const std::string rollup = ReadFile("/proc/self/smaps_rollup");
  if (!rollup.empty()) memory.pssKiB = ProcField(rollup, "Pss");
  return memory;
}

// Resident KiB per mapped file ("[anon]", "[heap]", "[stack]" for the rest).
std::map<std::string, long long> RssByMapping() {
  std::map<std::string, long long> rss;
  std::istringstream lines(ReadFile("/proc/self/smaps"));
  std::string line;
  std::string name;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      // "start-end perms offset dev inode   path"
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields, name);
      const size_t first = name.find_first_not_of(' ');
      name = first == std::string::npos ? "[anon]" : name.substr(first);
      if (name.compare(0, 7, "[stack:") == 0) name = "[stack]";
      continue;
    }
    if (line.compare(0, 4, "Rss:") == 0) rss[name] += std::atoll(line.c_str() + 4);
  }
  return rss;
}

struct ThreadInfo {
  int tid = 0;
  std::string name;
  char state = '?';
  std::string wchan;
  std::string syscall;
  long long voluntary = 0;
  long long involuntary = 0;
};

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string SyscallName(long number) {
  static const std::map<long, const char*> names = {
      {0, "read"},          {7, "poll"},           {23, "select"},
      {35, "nanosleep"},    {45, "recvfrom"},      {47, "recvmsg"},
      {61, "wait4"},        {202, "futex"},        {230, "clock_nanosleep"},
      {232, "epoll_wait"},  {270, "pselect6"},     {271, "ppoll"},
      {281, "epoll_pwait"}, {441, "epoll_pwait2"}, {449, "futex_waitv"},
  };
  const auto it = names.find(number);
  return it == names.end() ? "syscall " + std::to_string(number) : it->second;
}

ThreadInfo ReadThread(int tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  ThreadInfo info;
  info.tid = tid;
  info.name = Trim(ReadFile(dir + "comm"));
  const std::string stat = ReadFile(dir + "stat");
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd != std::string::npos && nameEnd + 2 < stat.size()) info.state = stat[nameEnd + 2];
  info.wchan = Trim(ReadFile(dir + "wchan"));
  const std::string syscall = ReadFile(dir + "syscall");
  if (syscall.compare(0, 7, "running") == 0) {
    info.syscall = "running";
  } else if (!syscall.empty()) {
    info.syscall = SyscallName(std::atol(syscall.c_str()));
  }
  const std::string status = ReadFile(dir + "status");
  info.voluntary = ProcField(status, "voluntary_ctxt_switches");
  info.involuntary = ProcField(status, "nonvoluntary_ctxt_switches");
  return info;
}

std::vector<int> ThreadIds() {
  std::vector<int> tids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') tids.push_back(std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

// The threads that the Overview's thread table names, by the names that the
// library (and the platform's binder stand-in) give them.
std::string Role(const std::string& name) {
  static const std::map<std::string, const char*> roles = {
      {"chre_socket_rx", "socket receive thread"},      {"KovaReporter", "reporting thread"},
      {"kova_display", "display-state polling thread"}, {"chre_watchdog", "HAL watchdog"},
      {"chre_hal_connec", "HAL background connection"}, {"kova_disconnect", "disconnect thread"},
      {"kova_motion_en", "motion-state enable task"},   {"kova_poller", "poller thread"},
  };
  const auto it = roles.find(name);
  if (it != roles.end()) return it->second;
  if (name.compare(0, 7, "binder:") == 0) return "binder thread pool";
  return "";
}

// --- The helper process: the daemon and the display's state file.

// Mounts the fake backlight, showing "On", on a private backlight directory;
// null if either cannot be had.
std::unique_ptr<kova::sim::FakeBacklight> MountFakeBacklight() {
  std::string error;
  if (!kova::sim::MakePrivateBacklightDir(&error)) {
    fprintf(stderr, "helper: no private backlight directory (%s)\n", error.c_str());
    return nullptr;
  }
  auto backlight = std::make_unique<kova::sim::FakeBacklight>("On\n");
  if (!backlight->Mount(kova::sim::kBacklightDir, &error)) {
    fprintf(stderr, "helper: no fake backlight (%s)\n", error.c_str());
    return nullptr;
  }
  return backlight;
}

// Answers a client's ENABLE on the daemon as its nanoapp does.
void AnswerDaemonEnable(FakeChreDaemon* daemon, const FakeChreDaemon::ReceivedMessage& m) {
  if (m.nanoappId == DropDetectClient::kNanoappId && m.messageType == kDropEnable) {
    daemon->SendNanoappMessageTo(m.connection, m.nanoappId, kDropEnabled, {});
  } else if (m.nanoappId == kMotionNanoappId && m.messageType == kMotionEnable) {
    daemon->SendNanoappMessageTo(m.connection, m.nanoappId, kMotionEnabled, {});
  }
}

// Starts the fake daemon, which answers the ENABLEs and writes 'E' to `ready`
// once every nanoapp has had a message; exits the helper if it cannot start.
std::unique_ptr<FakeChreDaemon> StartFakeDaemon(int ready) {
  struct Seen {
    std::mutex mu;
    std::set<uint64_t> nanoapps;
  };
  auto seen = std::make_shared<Seen>();
  auto daemon = std::make_unique<FakeChreDaemon>("chre");
  daemon->SetNanoapps({std::begin(kNanoapps), std::end(kNanoapps)});
  FakeChreDaemon* const d = daemon.get();
  daemon->SetMessageHook([d, ready, seen](const FakeChreDaemon::ReceivedMessage& m) {
    AnswerDaemonEnable(d, m);
    std::lock_guard<std::mutex> lock(seen->mu);
    if (seen->nanoapps.insert(m.nanoappId).second &&
        seen->nanoapps.size() == std::size(kNanoapps)) {
      (void)!write(ready, "E", 1);
    }
  });
  std::string error;
  if (!daemon->Start(&error)) {
    fprintf(stderr, "helper: the daemon did not start (%s)\n", error.c_str());
    _exit(1);
  }
  return daemon;
}

// Runs in the child of a fork made before any thread; never returns. Writes
// 'R' to `ready` once serving, then 'E' once every client's ENABLE arrived
// (socket transport); ends when `life` reaches end of file.
[[noreturn]] void RunHelper(bool withDaemon, int ready, int life) {
  std::unique_ptr<kova::sim::FakeBacklight> backlight = MountFakeBacklight();
  std::unique_ptr<FakeChreDaemon> daemon;
  if (withDaemon) daemon = StartFakeDaemon(ready);
  (void)!write(ready, backlight != nullptr ? "R" : "r", 1);
  char byte;
  while (read(life, &byte, 1) > 0) {
  }
  daemon.reset();
  if (backlight != nullptr) backlight->Unmount();
  _exit(0);
}

// --- The measured process.

struct Setup {
  std::string transport;
  std::string library;
  int idleSeconds = 30;
  int repetitions = 5;
};

// A thread of the benchmark's own, parked in epoll_wait without time-out:
// the idle baseline.
class ParkedThread {
 public:
  ParkedThread() : fd_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "bench_parked");
      tid_ = static_cast<int>(gettid());
      const int epollFd = epoll_create1(EPOLL_CLOEXEC);
      epoll_event event = {};
      event.events = EPOLLIN;
      epoll_ctl(epollFd, EPOLL_CTL_ADD, fd_, &event);
      started_ = true;
      epoll_event ready;
      while (epoll_wait(epollFd, &ready, 1, -1) < 0 && errno == EINTR) {
      }
      close(epollFd);
    });
    while (!started_) std::this_thread::yield();
  }
  ~ParkedThread() {
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
    thread_.join();
    close(fd_);
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  int tid() const { return tid_; }

 private:
  const int fd_;
  std::atomic<int> tid_{0};
  std::atomic<bool> started_{false};
  std::thread thread_;
};

// The files that loading `library` maps into a process beside the library
// itself (the platform libraries it needs that this program had not loaded),
// found by loading it in a short-lived child process. Call before any thread
// starts.
std::vector<std::string> LibrariesPulledIn(const std::string& library) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe failed");
  const auto mappedFiles = [] {
    std::set<std::string> files;
    std::istringstream lines(ReadFile("/proc/self/maps"));
    std::string line;
    while (std::getline(lines, line)) {
      const size_t slash = line.find('/');
      if (slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
  };
  const pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    close(fds[0]);
    const std::set<std::string> before = mappedFiles();
    if (dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) _exit(1);
    std::string text;
    for (const std::string& file : mappedFiles()) {
      if (before.count(file) == 0 && file.find(library) == std::string::npos) text += file + "\n";
    }
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  if (kova::bench::WaitChild(child) != 0) Fail("the library could not be loaded");
  std::vector<std::string> files;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) files.push_back(line);
  return files;
}

// Loads the library and starts the clients as a host does.
void LoadAndSpawn(const std::string& path, std::string* how) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail(std::string("dlopen failed: ") + dlerror());
  if (void* spawn = dlsym(handle, kSpawnSymbol)) {
    *how = "SpawnKovaNanoappClientsAsync()";
    reinterpret_cast<void (*)()>(spawn)();
    return;
  }
  // A library without the entry point: its three creates, in its order,
  // each handle kept until exit as the entry keeps them.
  auto* drop =
      reinterpret_cast<android::sp<DropDetectClient> (*)()>(dlsym(handle, kCreateDropSymbol));
  auto* ipHealth =
      reinterpret_cast<android::sp<IpHealthClient> (*)()>(dlsym(handle, kCreateIpHealthSymbol));
  auto* motion = reinterpret_cast<android::sp<MotionStateDetectClient> (*)()>(
      dlsym(handle, kCreateMotionSymbol));
  if (drop == nullptr || ipHealth == nullptr || motion == nullptr) {
    Fail("the library exports neither the entry point nor the three create() functions");
  }
  *how = "the three create() functions (no SpawnKovaNanoappClientsAsync in this library)";
  new android::sp<DropDetectClient>(drop());
  new android::sp<IpHealthClient>(ipHealth());
  new android::sp<MotionStateDetectClient>(motion());
}

// Waits until the thread set has not changed for a second and every thread
// but the caller sleeps; false after `timeout`.
bool WaitForQuiet(std::chrono::seconds timeout) {
  const int self = static_cast<int>(gettid());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<int> last;
  auto stableSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<int> tids = ThreadIds();
    bool asleep = true;
    for (int tid : tids) {
      if (tid == self) continue;
      const char state = ReadThread(tid).state;
      asleep = asleep && (state == 'S' || state == 'D');
    }
    const auto now = std::chrono::steady_clock::now();
    if (tids != last || !asleep) {
      last = tids;
      stableSince = now;
    } else if (now - stableSince >= std::chrono::seconds(1)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

double MiB(long long kib) { return static_cast<double>(kib) / 1024.0; }

// The memory that `count` plain threads, each parked on a condition
// variable, add to this process.
long long ThreadsBaselineKiB(size_t count) {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<size_t> started{0};
  const Memory before = ReadMemory();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      pthread_setname_np(pthread_self(), "bench_baseline");
      std::unique_lock<std::mutex> lock(mu);
      started.fetch_add(1);
      cv.wait(lock, [&] { return stop; });
    });
  }
  while (started.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Memory after = ReadMemory();
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_all();
  for (std::thread& thread : threads) thread.join();
  return after.rssKiB - before.rssKiB;
}

// The helper process and the pipes to it: it writes its news to `ready`, and
// ends when `life` is closed.
struct Helper {
  pid_t pid = -1;
  int ready = -1;
  int life = -1;

  // The next byte the helper wrote; 0 after `timeout` or at its end.
  char Read(std::chrono::seconds timeout) const {
    pollfd fd = {ready, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count() * 1000)) <= 0) return 0;
    char byte = 0;
    return read(ready, &byte, 1) == 1 ? byte : 0;
  }
  // Ends the helper and waits for it.
  void End() const {
    close(life);
    kova::bench::WaitChild(pid);
  }
};

// Forks the helper process; call before any thread starts.
Helper StartHelper(bool withDaemon) {
  int readyPipe[2];
  int lifePipe[2];
  if (pipe2(readyPipe, O_CLOEXEC) != 0 || pipe2(lifePipe, O_CLOEXEC) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    close(readyPipe[0]);
    close(lifePipe[1]);
    RunHelper(withDaemon, readyPipe[1], lifePipe[0]);
  }
  close(readyPipe[1]);
  close(lifePipe[0]);
  Helper helper;
  helper.pid = pid;
  helper.ready = readyPipe[0];
  helper.life = lifePipe[1];
  return helper;
}

// The in-process binder services.
struct Services {
  std::shared_ptr<std::shared_ptr<kova::sim::FakeStatsService>> stats;
  std::shared_ptr<FakeContextHub> hub;  // the HAL transport's only
};

// Answers a client's ENABLE on the hub as its nanoapp does.
void AnswerHubEnable(FakeContextHub* hub,
                     const aidl::android::hardware::contexthub::ContextHubMessage& m) {
  const auto id = static_cast<uint64_t>(m.nanoappId);
  uint32_t answer = 0;
  if (id == DropDetectClient::kNanoappId && m.messageType == static_cast<int>(kDropEnable)) {
    answer = kDropEnabled;
  } else if (id == kMotionNanoappId && m.messageType == static_cast<int>(kMotionEnable)) {
    answer = kMotionEnabled;
  } else {
    return;
  }
  aidl::android::hardware::contexthub::ContextHubMessage reply;
  reply.nanoappId = m.nanoappId;
  reply.hostEndPoint = m.hostEndPoint;
  reply.messageType = static_cast<int32_t>(answer);
  hub->DeliverMessage(reply);
}

// Publishes a fake context hub that lists the nanoapps and answers ENABLEs.
std::shared_ptr<FakeContextHub> PublishFakeHub() {
  auto hub = ndk::SharedRefBase::make<FakeContextHub>();
  std::vector<aidl::android::hardware::contexthub::NanoappInfo> list;
  for (uint64_t id : kNanoapps) {
    aidl::android::hardware::contexthub::NanoappInfo info;
    info.nanoappId = static_cast<int64_t>(id);
    info.enabled = true;
    list.push_back(info);
  }
  hub->SetNanoapps(list);
  FakeContextHub* const h = hub.get();
  hub->SetMessageHook([h](const aidl::android::hardware::contexthub::ContextHubMessage& m) {
    AnswerHubEnable(h, m);
  });
  hub->Publish();
  return hub;
}

// Publishes the stats service, and the context hub on the HAL transport.
Services PublishServices(bool socketPath) {
  Services services;
  services.stats = std::make_shared<std::shared_ptr<kova::sim::FakeStatsService>>(
      ndk::SharedRefBase::make<kova::sim::FakeStatsService>());
  (*services.stats)->Publish();
  if (socketPath) {
    binder_standin::UndeclareService(FakeContextHub::InstanceName());
  } else {
    services.hub = PublishFakeHub();
  }
  return services;
}

// What the footprint report shows: the process before and after the load.
struct Footprint {
  std::string how;            // how the clients were started
  std::string platformNames;  // " NAME" per platform library loaded first
  Memory beforePlatform;
  Memory before;
  Memory after;
  std::map<std::string, long long> mappingsBefore;
  std::map<std::string, long long> mappingsAfter;
  std::vector<int> tidsBefore;
  std::vector<int> tidsAfter;
  std::vector<ThreadInfo> library;  // the threads that the library started
};

// Loads the platform libraries that the library needs, as a host on the
// device has them loaded already; returns their names.
std::string LoadPlatformLibraries(const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& file : files) {
    if (dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      Fail("could not load " + file + ": " + dlerror());
    }
    names += " " + file.substr(file.rfind('/') + 1);
  }
  return names;
}

// Waits until every client enabled its nanoapp, the reporter delivered the
// display's atom 100046, and the threads have gone quiet.
void WaitForSettled(const Helper& helper, const Services& services, bool displayFile) {
  bool enabled;
  if (services.hub == nullptr) {
    enabled = helper.Read(kSettleWait) == 'E';
  } else {
    enabled = services.hub->WaitForCount(FakeContextHub::Method::kSendMessageToHub,
                                         displayFile ? 3 : 2, kSettleWait);
  }
  if (!enabled) Fail("the clients did not all enable their nanoapps");
  if (displayFile && !(*services.stats)->WaitForAtoms(1, kSettleWait)) {
    Fail("the display's atom 100046 never arrived");
  }
  if (services.hub != nullptr) {
    // The answers' deliveries, on the fake's own threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    services.hub->JoinDeliveries();
  }
  if (!WaitForQuiet(kSettleWait)) Fail("the threads did not settle");
}

// The threads in `after` that are not in `before`, read.
std::vector<ThreadInfo> NewThreads(const std::vector<int>& before, const std::vector<int>& after) {
  const std::set<int> old(before.begin(), before.end());
  std::vector<ThreadInfo> threads;
  for (int tid : after) {
    if (old.count(tid) == 0) threads.push_back(ReadThread(tid));
  }
  return threads;
}

// Loads the platform libraries, then the library, starts the clients, and
// reads the process before and after, once settled.
Footprint MeasureFootprint(const Setup& setup, const std::vector<std::string>& platformLibraries,
                           const Helper& helper, const Services& services, bool displayFile) {
  Footprint footprint;
  footprint.beforePlatform = ReadMemory();
  footprint.platformNames = LoadPlatformLibraries(platformLibraries);
  footprint.tidsBefore = ThreadIds();
  footprint.mappingsBefore = RssByMapping();
  footprint.before = ReadMemory();
  LoadAndSpawn(setup.library, &footprint.how);
  WaitForSettled(helper, services, displayFile);
  footprint.after = ReadMemory();
  footprint.mappingsAfter = RssByMapping();
  footprint.tidsAfter = ThreadIds();
  footprint.library = NewThreads(footprint.tidsBefore, footprint.tidsAfter);
  return footprint;
}

// The context switches over the idle windows.
struct IdleCost {
  std::vector<double> wakes;                                 // the library threads', per window
  std::vector<double> baselineWakes;                         // the parked thread's, per window
  std::map<int, std::pair<long long, long long>> perThread;  // tid: voluntary, involuntary
  std::vector<int> tidsEnd;                                  // the threads after the last window
};

// One idle window: adds the context switches of every library thread and of
// the parked thread over it to `cost`.
void MeasureIdleWindow(const Setup& setup, const std::vector<ThreadInfo>& library,
                       const ParkedThread& parked, IdleCost* cost) {
  std::vector<ThreadInfo> start;
  for (const ThreadInfo& info : library) start.push_back(ReadThread(info.tid));
  const ThreadInfo parkedStart = ReadThread(parked.tid());
  std::this_thread::sleep_for(std::chrono::seconds(setup.idleSeconds));
  long long total = 0;
  for (const ThreadInfo& s : start) {
    const ThreadInfo e = ReadThread(s.tid);
    const long long voluntary = e.voluntary - s.voluntary;
    const long long involuntary = e.involuntary - s.involuntary;
    cost->perThread[s.tid].first += voluntary;
    cost->perThread[s.tid].second += involuntary;
    total += voluntary + involuntary;
  }
  const ThreadInfo parkedEnd = ReadThread(parked.tid());
  cost->wakes.push_back(static_cast<double>(total));
  cost->baselineWakes.push_back(static_cast<double>(parkedEnd.voluntary - parkedStart.voluntary +
                                                    parkedEnd.involuntary -
                                                    parkedStart.involuntary));
}

// Measures every idle window, then reads the threads at the end.
IdleCost MeasureIdleCost(const Setup& setup, const std::vector<ThreadInfo>& library,
                         const ParkedThread& parked) {
  IdleCost cost;
  for (const ThreadInfo& info : library) cost.perThread[info.tid] = {0, 0};
  for (int r = 0; r < setup.repetitions; ++r) MeasureIdleWindow(setup, library, parked, &cost);
  cost.tidsEnd = ThreadIds();
  return cost;
}

// Prints the footprint's memory: the platform libraries, the RSS (and PSS)
// added, its target and the threads' baseline.
void PrintMemory(const Setup& setup, const Footprint& footprint, long long baselineKiB) {
  const Memory& before = footprint.before;
  const Memory& after = footprint.after;
  const long long addedKiB = after.rssKiB - before.rssKiB;
  fprintf(report, "Footprint, %s transport (clients started by %s)\n", setup.transport.c_str(),
          footprint.how.c_str());
  fprintf(report,
          "  platform libraries that the library needs and this host had not loaded:%s;"
          " loaded first, they added %.2f MiB RSS (not counted below: a host process on the"
          " device has them already)\n",
          footprint.platformNames.empty() ? " none" : footprint.platformNames.c_str(),
          MiB(before.rssKiB - footprint.beforePlatform.rssKiB));
  fprintf(report, "  RSS %.2f MiB before dlopen, %.2f MiB connected and settled: added %.2f MiB",
          MiB(before.rssKiB), MiB(after.rssKiB), MiB(addedKiB));
  if (before.pssKiB >= 0)
    fprintf(report, " (PSS added %.2f MiB)", MiB(after.pssKiB - before.pssKiB));
  const std::string baselineRatio =
      baselineKiB > 0 ? std::to_string(static_cast<double>(addedKiB) / baselineKiB)
                      : "- (the threads reused cached stacks)";
  fprintf(report,
          "\n  target < %.0f MiB: %s; baseline: %zu plain threads parked in a wait add"
          " %.2f MiB; added/baseline %s\n",
          kFootprintTargetMiB, Verdict(MiB(addedKiB) < kFootprintTargetMiB),
          footprint.library.size(), MiB(baselineKiB), baselineRatio.c_str());
}

// Prints the eight mappings whose resident memory changed most.
void PrintGrowth(const Footprint& footprint) {
  std::vector<std::pair<long long, std::string>> grown;
  for (const auto& [name, kib] : footprint.mappingsAfter) {
    const auto it = footprint.mappingsBefore.find(name);
    const long long delta = kib - (it == footprint.mappingsBefore.end() ? 0 : it->second);
    if (delta != 0) grown.emplace_back(delta, name);
  }
  std::sort(grown.rbegin(), grown.rend());
  fprintf(report, "  where the resident memory grew (KiB):");
  for (size_t i = 0; i < grown.size() && i < 8; ++i) {
    const std::string& name = grown[i].second;
    fprintf(report, " %s %+lld;", name.substr(name.rfind('/') + 1).c_str(), grown[i].first);
  }
  fprintf(report, "\n");
}

// Prints the thread counts and each library thread with its role and wait.
void PrintThreads(const Footprint& footprint) {
  bool allNamed = true;
  for (const ThreadInfo& info : footprint.library) {
    allNamed = allNamed && !Role(info.name).empty();
  }
  fprintf(report,
          "  threads: %zu before, %zu after (%zu the library's); every one named in the"
          " thread table: %s\n",
          footprint.tidsBefore.size(), footprint.tidsAfter.size(), footprint.library.size(),
          Verdict(allNamed));
  fprintf(report, "  %-7s %-16s %-30s %-5s %-22s %s\n", "tid", "name", "role", "state", "wchan",
          "syscall");
  for (const ThreadInfo& info : footprint.library) {
    const std::string role = Role(info.name);
    fprintf(report, "  %-7d %-16s %-30s %-5c %-22s %s\n", info.tid, info.name.c_str(),
            role.empty() ? "NOT IN THE THREAD TABLE" : role.c_str(), info.state, info.wchan.c_str(),
            info.syscall.c_str());
  }
}

// Prints the wakes per window, their median beside the baseline's, the
// per-thread totals and whether the thread set held.
void PrintIdleCost(const Setup& setup, const Footprint& footprint, const IdleCost& cost) {
  const double medianWakes = Median(cost.wakes);
  const double medianBaseline = Median(cost.baselineWakes);
  fprintf(report, "Idle cost, %s transport: %d windows of %d s with nothing happening\n",
          setup.transport.c_str(), setup.repetitions, setup.idleSeconds);
  fprintf(report, "  library threads woken per window:");
  for (double w : cost.wakes) fprintf(report, " %.0f", w);
  fprintf(report,
          "\n  median %.0f (target 0: %s); baseline (a parked epoll_wait thread) %.0f;"
          " ratio %s\n",
          medianWakes, Verdict(medianWakes == 0), medianBaseline,
          medianBaseline > 0 ? std::to_string(medianWakes / medianBaseline).c_str()
                             : (medianWakes == 0 ? "1 (0 = 0)" : "- (baseline 0)"));
  fprintf(report, "  per thread over all windows (voluntary + involuntary):");
  for (const ThreadInfo& info : footprint.library) {
    const auto& counts = cost.perThread.at(info.tid);
    fprintf(report, " %s %lld+%lld", info.name.c_str(), counts.first, counts.second);
  }
  fprintf(report, "\n  threads at the end: %zu (unchanged: %s)\n", cost.tidsEnd.size(),
          Verdict(cost.tidsEnd == footprint.tidsAfter));
}

// Measures one transport in this process and prints its report to `report`.
int RunTransport(const Setup& setup) {
  const bool socketPath = setup.transport == "socket";
  const std::vector<std::string> platformLibraries = LibrariesPulledIn(setup.library);
  const Helper helper = StartHelper(socketPath);
  const char ready = helper.Read(kSettleWait);
  if (ready != 'R' && ready != 'r') Fail("the helper process did not start its fakes");
  const bool displayFile = ready == 'R';
  const Services services = PublishServices(socketPath);
  ParkedThread parked;
  const Footprint footprint =
      MeasureFootprint(setup, platformLibraries, helper, services, displayFile);
  const IdleCost idle = MeasureIdleCost(setup, footprint.library, parked);
  const long long baselineKiB = ThreadsBaselineKiB(footprint.library.size());
  PrintMemory(setup, footprint, baselineKiB);
  PrintGrowth(footprint);
  PrintThreads(footprint);
  PrintIdleCost(setup, footprint, idle);
  fflush(report);
  // The clients live until exit, as in a host; the helper ends with us.
  helper.End();
  fflush(nullptr);
  _exit(0);
}

std::string DefaultLibrary() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "libkovananoappclients.so";
  std::string path(self, static_cast<size_t>(length));
  path = path.substr(0, path.rfind('/'));  // bench/
  path = path.substr(0, path.rfind('/'));  // the build directory
  return path + "/libkovananoappclients.so";
}

// Takes the flags that both the parent and the children take.
Setup TakeSetup(int* argc, char** argv, std::string* reportPath) {
  Setup setup;
  std::string value;
  if (kova::bench::TakeFlag(argc, argv, "idle-seconds", &value))
    setup.idleSeconds = std::stoi(value);
  if (kova::bench::TakeFlag(argc, argv, "repetitions", &value))
    setup.repetitions = std::stoi(value);
  setup.library = DefaultLibrary();
  if (kova::bench::TakeFlag(argc, argv, "library", &value)) setup.library = value;
  kova::bench::TakeFlag(argc, argv, "report", reportPath);
  return setup;
}

// A child's run: runs `setup.transport` alone, its report to `reportPath`
// (stdout if empty).
int RunOneTransport(const Setup& setup, const std::string& reportPath) {
  if (setup.transport != "socket" && setup.transport != "hal") {
    fprintf(stderr, "idle_footprint_bench: --transport must be socket or hal\n");
    return 2;
  }
  if (!reportPath.empty()) {
    report = fopen(reportPath.c_str(), "w");
    if (report == nullptr) return 1;
  }
  return RunTransport(setup);
}

// A child process running one transport, and the files it writes.
struct Child {
  std::string transport;
  std::string reportPath;
  std::string logPath;
  pid_t pid = -1;
};

// Starts this program for `transport`, the library's log lines to a file.
Child StartChild(const Setup& setup, const char* transport) {
  Child child;
  child.transport = transport;
  child.reportPath = "/tmp/kova-idle-report-" + child.transport + "-" + std::to_string(getpid());
  child.logPath = "/tmp/kova-idle-log-" + child.transport + "-" + std::to_string(getpid());
  child.pid = kova::bench::StartSelf(
      {"--transport=" + child.transport, "--idle-seconds=" + std::to_string(setup.idleSeconds),
       "--repetitions=" + std::to_string(setup.repetitions), "--library=" + setup.library,
       "--report=" + child.reportPath},
      child.logPath, child.logPath + ".err");
  return child;
}

// Waits for `child`, prints its report and removes its files (keeping its
// log if it failed); false if it failed.
bool FinishChild(const Child& child) {
  const int status = kova::bench::WaitChild(child.pid);
  printf("\n%s", ReadFile(child.reportPath).c_str());
  if (status != 0) {
    printf("  (the %s run failed with status %d; its log: %s, %s.err)\n", child.transport.c_str(),
           status, child.logPath.c_str(), child.logPath.c_str());
  } else {
    unlink(child.logPath.c_str());
    unlink((child.logPath + ".err").c_str());
  }
  unlink(child.reportPath.c_str());
  return status == 0;
}

// Both transports side by side, each in a process of its own.
int RunBothTransports(const Setup& setup) {
  printf("idle_footprint_bench: %s, %d idle windows of %d s per transport\n", setup.library.c_str(),
         setup.repetitions, setup.idleSeconds);
  std::vector<Child> children;
  for (const char* transport : {"socket", "hal"}) children.push_back(StartChild(setup, transport));
  int failures = 0;
  for (const Child& child : children) failures += FinishChild(child) ? 0 : 1;
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!kova::sim::EnterPrivateDevSocket(&error)) {
    fprintf(stderr, "idle_footprint_bench: no private /dev/socket (%s)\n", error.c_str());
    return 1;
  }
  std::string reportPath;
  Setup setup = TakeSetup(&argc, argv, &reportPath);
  if (kova::bench::TakeFlag(&argc, argv, "transport", &setup.transport)) {
    return RunOneTransport(setup, reportPath);
  }
  if (argc > 1) {
    fprintf(stderr, "idle_footprint_bench: unknown argument %s\n", argv[1]);
    return 2;
  }
  return RunBothTransports(setup);
}
