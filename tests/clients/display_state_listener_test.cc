// DisplayStateListener: reading and parsing the state file, the polling
// thread on descriptors that raise real priority events, stopping, and the
// recovery from a state file that goes away or whose system calls fail.
//
// Regular files never raise POLLPRI, so they serve for the reads and for a
// thread that waits forever. Two kernel files that are seekable like the
// sysfs one and raise POLLPRI on demand drive the polling loop:
// /proc/self/mounts on every mount change in this process's private mount
// namespace (nothing else can touch it), and /proc/sys/kernel/hostname on
// every sethostname() in a private UTS namespace (its text is ours to set).
// The simulated backlight (sim/fake_backlight.h) at the real sysfs path plays
// a device that is unregistered and comes back, and the fault-injection layer
// (sim/faults/faults.h) makes the polling thread's own calls fail.
#include "clients/display_state_listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "port/mutex.h"
#include "sim/fake_backlight.h"
#include "sim/faults/faults.h"
#include "sim/private_namespace.h"
#include "tests/support/descriptors.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace {

using kova::faults::Call;
using kova::faults::Fault;
using kova::sim::FakeBacklight;
using kova::test::FakeClock;
using kova::test::kKovaTag;
using kova::test::LogCapture;
using kova::test::OpenDescriptorCount;
using kova::test::SleepingSyscall;
using kova::test::WaitUntil;
using State = DisplayStateListener::DisplayState;
using std::chrono::milliseconds;

constexpr auto kWait = std::chrono::seconds(10);
// More lines than any failure here logs: a wait gives up once a flood of
// lines shows that the thread spins.
constexpr size_t kFloodLines = 50;

// The polling thread's back-off waits, on a FakeClock under the test's
// control: each wait records the schedule's delay and lasts until the test
// releases it (moves the clock through it) or stops the listener.
class BackoffClock {
 public:
  kova::Clock* clock() { return &clock_; }
  // Ends the wait that has begun last. REQUIRES: it has begun (WaitForWaits).
  void Release() {
    const std::vector<std::chrono::nanoseconds> waits = clock_.Waits();
    if (!waits.empty()) clock_.Advance(waits.back());
  }
  std::vector<milliseconds> Delays() const {
    std::vector<milliseconds> delays;
    for (std::chrono::nanoseconds wait : clock_.Waits()) {
      delays.push_back(std::chrono::duration_cast<milliseconds>(wait));
    }
    return delays;
  }
  // Waits until `count` waits have begun; gives up early on a flood of log
  // lines. False if they did not.
  bool WaitForWaits(size_t count, const LogCapture& logs) const {
    WaitUntil([&] { return Delays().size() >= count || logs.Lines().size() > kFloodLines; }, kWait);
    return Delays().size() >= count;
  }

 private:
  FakeClock clock_;
};

// Records every notification. Stops polling first in its destructor, as
// every owner must.
class RecordingListener : public DisplayStateListener {
 public:
  explicit RecordingListener(std::string path) : DisplayStateListener(std::move(path)) {}
  // `backoff` must stay alive until this listener is destroyed.
  RecordingListener(std::string path, BackoffClock* backoff)
      : DisplayStateListener(std::move(path), backoff->clock()) {}
  ~RecordingListener() override { Stop(); }

  void Stop() { stopDisplayStatePolling(); }

  using DisplayStateListener::parseDisplayState;
  using DisplayStateListener::readDisplayStateFile;
  using DisplayStateListener::stopDisplayStatePolling;

  void onDisplayStateChange(State state) override {
    port::MutexLock lock(&mu_);
    states_.push_back(state);
    notifier_tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    changed_.SignalAll();
  }

  std::vector<State> States() {
    port::MutexLock lock(&mu_);
    return states_;
  }
  pid_t NotifierTid() {
    port::MutexLock lock(&mu_);
    return notifier_tid_;
  }
  // Waits until `done(states)` holds; false on time-out.
  template <class Done>
  bool WaitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    port::MutexLock lock(&mu_);
    return changed_.WaitUntil(&mu_, deadline, [&]() REQUIRES(mu_) { return done(states_); });
  }
  bool WaitForCount(size_t count) {
    return WaitFor([count](const std::vector<State>& states) { return states.size() >= count; });
  }
  bool WaitForLast(State state) {
    return WaitFor([state](const std::vector<State>& states) {
      return !states.empty() && states.back() == state;
    });
  }

 private:
  port::Mutex mu_;
  port::CondVar changed_;
  std::vector<State> states_ GUARDED_BY(mu_);
  pid_t notifier_tid_ GUARDED_BY(mu_) = 0;
};

// Stops the listener's polling on another thread. A stop that does not
// return in time fails the test and ends the program, since the polling
// thread can then not be joined.
void StopPromptly(RecordingListener* listener) {
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    listener->Stop();
    stopped = true;
  });
  if (!WaitUntil([&] { return stopped.load(); }, kWait)) {
    ADD_FAILURE() << "stopping the polling thread did not return";
    std::_Exit(1);
  }
  stopper.join();
}

// The messages of the lines logged, in order.
std::vector<std::string> Messages(const LogCapture& logs) { return logs.Messages(kKovaTag); }

// The states in order, with repeats of the same state folded into one.
std::vector<State> Changes(const std::vector<State>& states) {
  std::vector<State> changes;
  for (State state : states) {
    if (changes.empty() || changes.back() != state) changes.push_back(state);
  }
  return changes;
}

// True while the thread is blocked in poll().
bool InPoll(pid_t tid) {
  const long number = SleepingSyscall(tid);
  return number == SYS_poll || number == SYS_ppoll;
}

// True while the thread is blocked in a poll of two descriptors without a
// time-out (the state file and the wake-up descriptor).
bool InPollOfTwoWithoutTimeout(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string fds, count, timeout;
  file >> number >> fds >> count >> timeout;
  if (count != "0x2") return false;
  const unsigned long value = strtoul(timeout.c_str(), nullptr, 16);
  // poll's int time-out may fill the whole register or its low half.
  if (number == SYS_poll) return static_cast<int>(value & 0xFFFFFFFFu) == -1;
  return number == SYS_ppoll && value == 0;
}

class DisplayStateListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kova-display-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr) << strerror(errno);
    dir_ = dir;
  }
  void TearDown() override {
    for (const std::string& path : created_) unlink(path.c_str());
    rmdir(dir_.c_str());
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    created_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> created_;
};

// -------------------------------------------------------------------------
// Reading and parsing.

TEST_F(DisplayStateListenerTest, ReadsTheFirstFortyNineBytesAndParsesThem) {
  struct Case {
    std::string text;
    State expected;
  };
  const Case table[] = {
      {"On", State::ON},
      {"On\n", State::ON},
      {"LP\n", State::LP},
      {"Off\n", State::OFF},
      {"", State::OFF},
      {"O", State::OFF},
      {"N", State::OFF},
      {"LP On\n", State::ON},
      {"On LP\n", State::ON},
      {"xOnx", State::ON},
      {"on\n", State::OFF},
      {"lp\n", State::OFF},
      {"oN Lp\n", State::OFF},
      {std::string(47, 'x') + "On", State::ON},   // bytes 47 and 48
      {std::string(48, 'x') + "On", State::OFF},  // reaches byte 49
      {std::string(47, 'x') + "LP", State::LP},
      {std::string(48, 'x') + "LP", State::OFF},
      {std::string(60, 'x') + "On" + std::string(60, 'x'), State::OFF},
      {std::string("On\0LP", 5), State::ON},
      {std::string("Of\0On", 5), State::OFF},  // the text ends at the NUL
      {std::string("\0On", 3), State::OFF},
  };
  RecordingListener listener(dir_ + "/unused");
  size_t row = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(::testing::Message() << "row " << row);
    const int fd = open(WriteFile("state" + std::to_string(row++), c.text).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const size_t before = listener.States().size();
    EXPECT_TRUE(listener.readDisplayStateFile(fd));
    ASSERT_EQ(listener.States().size(), before + 1);
    EXPECT_EQ(listener.States().back(), c.expected);
    close(fd);
  }
}

TEST_F(DisplayStateListenerTest, ParseSearchesTheWholeString) {
  RecordingListener listener(dir_ + "/unused");
  listener.parseDisplayState(std::string("x\0On", 4));
  listener.parseDisplayState(std::string("\0LP", 3));
  listener.parseDisplayState(std::string(200, 'y') + "On");
  listener.parseDisplayState("L");
  EXPECT_EQ(listener.States(), (std::vector<State>{State::ON, State::LP, State::ON, State::OFF}));
}

TEST_F(DisplayStateListenerTest, EveryReadStartsAtTheBeginningAndNotifies) {
  const std::string path = WriteFile("state", "On\n");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RecordingListener listener(path);
  listener.readDisplayStateFile(fd);
  listener.readDisplayStateFile(fd);  // same state: notified again
  WriteFile("state", "LP\n");
  listener.readDisplayStateFile(fd);
  WriteFile("state", "Off\n");
  listener.readDisplayStateFile(fd);
  EXPECT_EQ(listener.States(), (std::vector<State>{State::ON, State::ON, State::LP, State::OFF}));
  close(fd);
}

TEST_F(DisplayStateListenerTest, SeekAndReadFailuresLogAndDoNotNotify) {
  LogCapture logs;
  RecordingListener listener(dir_ + "/unused");

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "On", 2), 2);
  EXPECT_FALSE(listener.readDisplayStateFile(pipe_fds[0]));
  EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kKovaTag,
                       "Failed to seek file (" + std::to_string(ESPIPE) + ")"));
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  const int dir_fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  EXPECT_FALSE(listener.readDisplayStateFile(dir_fd));
  EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kKovaTag,
                       "Failed to read file (" + std::to_string(EISDIR) + ")"));
  close(dir_fd);

  EXPECT_TRUE(listener.States().empty());
  EXPECT_EQ(logs.Lines().size(), 2u);
}

// -------------------------------------------------------------------------
// The polling thread.

TEST_F(DisplayStateListenerTest, PollingReadsOnceAtStartAndStartsOnlyOnce) {
  const std::string path = WriteFile("state", "LP\n");
  RecordingListener listener(path);
  listener.startDisplayStatePolling();
  ASSERT_TRUE(listener.WaitForCount(1));
  EXPECT_NE(listener.NotifierTid(), static_cast<pid_t>(syscall(SYS_gettid)));

  // A second thread would read the file at its start.
  WriteFile("state", "On\n");
  listener.startDisplayStatePolling();
  listener.stopDisplayStatePolling();
  EXPECT_EQ(listener.States(), std::vector<State>{State::LP});

  // Stopped for good.
  listener.startDisplayStatePolling();
  listener.stopDisplayStatePolling();
  EXPECT_EQ(listener.States(), std::vector<State>{State::LP});
}

// A file missing at the start is opened again with back-off until it is
// there; only the first failure is logged.
TEST_F(DisplayStateListenerTest, MissingFileIsOpenedAgainUntilItIsThere) {
  LogCapture logs;
  BackoffClock backoff;
  RecordingListener listener(dir_ + "/state", &backoff);
  listener.startDisplayStatePolling();
  const std::string line = "Fail to open file. errno = " + std::to_string(ENOENT) + ".";
  constexpr size_t kFailedAttempts = 4;
  for (size_t wait = 1; wait < kFailedAttempts; ++wait) {
    ASSERT_TRUE(backoff.WaitForWaits(wait, logs)) << "wait " << wait;
    backoff.Release();
  }
  ASSERT_TRUE(backoff.WaitForWaits(kFailedAttempts, logs));
  EXPECT_EQ(Messages(logs), std::vector<std::string>{line});
  EXPECT_TRUE(listener.States().empty());

  WriteFile("state", "LP\n");
  backoff.Release();
  ASSERT_TRUE(listener.WaitForLast(State::LP));
  listener.startDisplayStatePolling();  // still the one thread
  StopPromptly(&listener);
  EXPECT_EQ(listener.States(), std::vector<State>{State::LP});
  EXPECT_EQ(backoff.Delays(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000),
                                                         milliseconds(4000), milliseconds(8000)}));
  EXPECT_EQ(Messages(logs),
            (std::vector<std::string>{line, "Display state file is readable again"}));
  EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kKovaTag, line));
  EXPECT_TRUE(logs.Has(ANDROID_LOG_INFO, kKovaTag, "Display state file is readable again"));
}

// Stopping ends the listener's own back-off wait at once, whatever its delay.
TEST_F(DisplayStateListenerTest, StopEndsTheBackoffWait) {
  LogCapture logs;
  BackoffClock backoff;  // never released: only the stop ends the wait
  RecordingListener listener(dir_ + "/state", &backoff);
  listener.startDisplayStatePolling();
  ASSERT_TRUE(backoff.WaitForWaits(1, logs));
  StopPromptly(&listener);
  EXPECT_EQ(backoff.Delays().size(), 1u);
}

TEST_F(DisplayStateListenerTest, ReopenDelaysDoubleUpToAMinute) {
  EXPECT_EQ(DisplayStateListener::kReopenInitialDelay, milliseconds(1000));
  EXPECT_EQ(DisplayStateListener::kReopenMaxDelay, milliseconds(60000));
  const std::pair<int, int> table[] = {
      {1000, 2000},   {2000, 4000},   {4000, 8000},   {8000, 16000},
      {16000, 32000}, {32000, 60000}, {60000, 60000}, {59000, 60000},
  };
  for (const auto& [delay, next] : table) {
    EXPECT_EQ(DisplayStateListener::nextReopenDelay(milliseconds(delay)), milliseconds(next))
        << delay;
  }
}

// A thread that cannot be created is reported with its errno; the next start
// creates it.
TEST_F(DisplayStateListenerTest, StartThatCannotCreateTheThreadFailsAndCanBeRetried) {
  ASSERT_TRUE(kova::faults::Interposing());
  const std::string path = WriteFile("state", "On\n");
  RecordingListener listener(path);
  {
    Fault fault;
    fault.error = EAGAIN;
    fault.thread = kova::faults::ThisThread();
    const kova::faults::ScopedFault failing(Call::kPthreadCreate, fault);
    EXPECT_EQ(listener.startDisplayStatePolling(), EAGAIN);
  }
  EXPECT_EQ(listener.startDisplayStatePolling(), 0);
  ASSERT_TRUE(listener.WaitForCount(1));
  StopPromptly(&listener);
}

TEST_F(DisplayStateListenerTest, DestructionWakesTheThreadFromPoll) {
  const std::string path = WriteFile("state", "On\n");
  auto listener = std::make_unique<RecordingListener>(path);
  listener->startDisplayStatePolling();
  ASSERT_TRUE(listener->WaitForCount(1));
  const pid_t tid = listener->NotifierTid();
  ASSERT_TRUE(WaitUntil([tid] { return InPoll(tid); }, kWait));

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    listener.reset();
    destroyed = true;
  });
  if (!WaitUntil([&] { return destroyed.load(); }, kWait)) {
    ADD_FAILURE() << "the destructor did not return while the thread waited in poll";
    std::_Exit(1);  // the thread cannot be joined
  }
  destroyer.join();
}

TEST_F(DisplayStateListenerTest, BaseDestructorStopsAStartedThread) {
  // An owner that does not stop polling itself still gets a joined thread
  // (its notifications have ended before its own destructor runs here).
  class Owner : public DisplayStateListener {
   public:
    explicit Owner(std::string path) : DisplayStateListener(std::move(path)) {}
    void onDisplayStateChange(State) override { notified = true; }
    std::atomic<bool> notified{false};
  };
  const std::string path = WriteFile("state", "On\n");
  auto owner = std::make_unique<Owner>(path);
  owner->startDisplayStatePolling();
  ASSERT_TRUE(WaitUntil([&] { return owner->notified.load(); }, kWait));
  owner.reset();
}

TEST_F(DisplayStateListenerTest, EveryPriorityEventNotifiesOnce) {
  // Each mount and unmount in this process's namespace is one priority event
  // on /proc/self/mounts, whose first 49 bytes (the root mount) stay the same.
  const std::string mount_point = dir_ + "/mnt";
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
    const int error = errno;
    rmdir(mount_point.c_str());
    GTEST_SKIP() << "cannot mount here: " << strerror(error);
  }
  ASSERT_EQ(umount(mount_point.c_str()), 0);

  RecordingListener listener("/proc/self/mounts");
  listener.startDisplayStatePolling();
  ASSERT_TRUE(listener.WaitForCount(1));
  constexpr size_t kEvents = 6;
  for (size_t i = 0; i < kEvents; ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
    } else {
      ASSERT_EQ(umount(mount_point.c_str()), 0) << strerror(errno);
    }
    ASSERT_TRUE(listener.WaitForCount(i + 2)) << "event " << i;
  }
  listener.stopDisplayStatePolling();
  rmdir(mount_point.c_str());

  const std::vector<State> states = listener.States();
  ASSERT_EQ(states.size(), kEvents + 1);
  for (State state : states) EXPECT_EQ(state, states.front());
}

TEST_F(DisplayStateListenerTest, NotifiesTheNewStateAfterEachPriorityEvent) {
  // This thread moves to a UTS namespace of its own, so its host name (and
  // that of the polling thread it starts) is the test's to change. Every
  // sethostname() raises POLLPRI on /proc/sys/kernel/hostname. Other
  // namespaces' changes raise it too, so only the order of the states seen
  // is checked here, not their number.
  static const int unshare_error = unshare(CLONE_NEWUTS) == 0 ? 0 : errno;
  if (unshare_error != 0) GTEST_SKIP() << "no private UTS namespace: " << strerror(unshare_error);
  auto set_host_name = [](const std::string& name) {
    return sethostname(name.data(), name.size()) == 0;
  };
  ASSERT_TRUE(set_host_name("Off"));

  RecordingListener listener("/proc/sys/kernel/hostname");
  listener.startDisplayStatePolling();
  ASSERT_TRUE(listener.WaitForLast(State::OFF));
  const std::pair<std::string, State> steps[] = {
      {"On", State::ON},  {"LP", State::LP}, {"xOnLP", State::ON},
      {"lp", State::OFF}, {"LP", State::LP},
  };
  for (const auto& [name, state] : steps) {
    ASSERT_TRUE(set_host_name(name));
    ASSERT_TRUE(listener.WaitForLast(state)) << name;
  }
  listener.stopDisplayStatePolling();
  EXPECT_EQ(Changes(listener.States()), (std::vector<State>{State::OFF, State::ON, State::LP,
                                                            State::ON, State::OFF, State::LP}));
}

// Without a free descriptor for the wake-up eventfd the thread still
// notifies, and stopping still returns: it then looks at the stop flag
// between bounded waits.
TEST_F(DisplayStateListenerTest, StopsWithoutAWakeUpDescriptor) {
  // The statement runs in a child process of its own (with its own fixture),
  // which ends with _Exit and so cleans up before it.
  EXPECT_EXIT(
      {
        const std::string path = WriteFile("state", "On\n");
        auto finish = [&](int code) {
          unlink(path.c_str());
          rmdir(dir_.c_str());
          std::_Exit(code);
        };
        LogCapture logs;
        {
          // The undefined-behaviour sanitizer needs free descriptors for its
          // first check of each dynamic type; a first run with descriptors
          // to spare has every check made before none is left.
          RecordingListener warm_up(path);
          warm_up.startDisplayStatePolling();
          if (!warm_up.WaitForCount(1)) finish(6);
        }
        RecordingListener listener(path);
        // Leave exactly one descriptor free: the state file gets it.
        const int lowest_free = open("/dev/null", O_RDONLY);
        close(lowest_free);
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
        if (lowest_free < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) finish(2);
        listener.startDisplayStatePolling();
        if (!listener.WaitForCount(1)) finish(3);
        const std::string line = "Failed to create the display polling wake-up descriptor (" +
                                 std::to_string(EMFILE) + ")";
        if (!logs.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, line)) finish(4);
        listener.stopDisplayStatePolling();
        finish(listener.States() == std::vector<State>{State::ON} ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// -------------------------------------------------------------------------
// A state file that goes away and comes back: the simulated backlight at the
// kernel's path, in this process's private mount namespace.

constexpr char kGoneLine[] = "Display state file is gone; reopening it with back-off";
constexpr char kBackLine[] = "Display state file is readable again";

std::string GoneLine(short events) {
  char text[128];
  snprintf(text, sizeof text,
           "Display state file is gone (poll events 0x%x); reopening it with back-off",
           static_cast<unsigned>(events));
  return text;
}

// The display listener logs errno values as numbers.
std::string ErrnoNumber(int error) { return std::to_string(error); }

class BacklightRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!kova::sim::MakePrivateBacklightDir(&reason)) {
      GTEST_SKIP() << "no private " << kova::sim::kBacklightDir << " (" << reason << ")";
    }
    if (!FakeBacklight::FuseAvailable(&reason)) GTEST_SKIP() << "no FUSE (" << reason << ")";
    ASSERT_TRUE(kova::faults::Interposing());
    std::string error;
    ASSERT_TRUE(backlight_.Mount(kova::sim::kBacklightDir, &error)) << error;
    descriptors_ = OpenDescriptorCount();
  }
  void TearDown() override {
    kova::faults::DisarmAll();
    if (listener_ != nullptr) StopPromptly(listener_.get());
    listener_.reset();
    backlight_.Unmount();
  }

  static std::string StatePath() {
    return std::string(kova::sim::kBacklightDir) + "/" + FakeBacklight::kStateFileName;
  }

  // Starts polling with a listener whose back-off waits go through backoff_.
  void Start() {
    listener_ = std::make_unique<RecordingListener>(StatePath(), &backoff_);
    listener_->startDisplayStatePolling();
  }
  uint64_t PollsArmed() { return backlight_.counters().pollsArmed; }
  // Waits until polls have gone to sleep on the file `count` times in all.
  bool WaitForPollsArmed(uint64_t count) {
    return backlight_.WaitFor(
        [count](const FakeBacklight::Counters& counters) { return counters.pollsArmed >= count; },
        kWait);
  }
  // Starts polling and waits until the thread has read "On" and sleeps.
  void StartAndWaitInPoll() {
    const uint64_t armed = PollsArmed();
    Start();
    ASSERT_TRUE(listener_->WaitForLast(State::ON));
    ASSERT_TRUE(WaitForPollsArmed(armed + 1));
  }
  void StopAndCheckDescriptors(RecordingListener* listener) {
    StopPromptly(listener);
    EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "a descriptor was left open";
  }

  FakeBacklight backlight_{"On\n"};
  LogCapture logs_;
  BackoffClock backoff_;
  std::unique_ptr<RecordingListener> listener_;
  int descriptors_ = 0;
};

// The device is unregistered while the thread sleeps in poll: poll reports
// POLLPRI | POLLERR and the read fails with ENODEV; the thread closes the
// file, tries again with back-off while the file is missing, and delivers
// the state once the device is back.
TEST_F(BacklightRecoveryTest, DeviceUnregisteredAndBack) {
  StartAndWaitInPoll();
  backlight_.Unregister();
  ASSERT_TRUE(backoff_.WaitForWaits(1, logs_));
  const std::string read_line = "Failed to read file (" + ErrnoNumber(ENODEV) + ")";
  EXPECT_EQ(Messages(logs_), (std::vector<std::string>{read_line, kGoneLine}));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_ERROR, kKovaTag, read_line));
  EXPECT_TRUE(logs_.Has(ANDROID_LOG_WARN, kKovaTag, kGoneLine));
  backoff_.Release();
  ASSERT_TRUE(backoff_.WaitForWaits(2, logs_));  // the file is missing: quiet
  EXPECT_EQ(Messages(logs_).size(), 2u);
  const FakeBacklight::Counters counters = backlight_.counters();
  EXPECT_EQ(counters.deadReads, 1u);
  EXPECT_LE(counters.deadPolls, 2u);
  EXPECT_GE(counters.refusedOpens, 1u);
  EXPECT_EQ(counters.openFiles, 0);

  backlight_.SetState("LP\n");
  backlight_.Register();
  const uint64_t armed = PollsArmed();
  backoff_.Release();
  ASSERT_TRUE(listener_->WaitForLast(State::LP));
  ASSERT_TRUE(WaitForPollsArmed(armed + 1));
  backlight_.SetState("Off\n");
  ASSERT_TRUE(listener_->WaitForLast(State::OFF));
  EXPECT_EQ(listener_->States(), (std::vector<State>{State::ON, State::LP, State::OFF}));
  EXPECT_EQ(backoff_.Delays(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
  EXPECT_EQ(Messages(logs_), (std::vector<std::string>{read_line, kGoneLine, kBackLine}));
  StopAndCheckDescriptors(listener_.get());
}

// The file is missing when polling starts (the panel probes late).
TEST_F(BacklightRecoveryTest, FileMissingAtStartAndThere) {
  backlight_.Unregister();
  Start();
  ASSERT_TRUE(backoff_.WaitForWaits(1, logs_));
  const std::string open_line = "Fail to open file. errno = " + ErrnoNumber(ENOENT) + ".";
  EXPECT_EQ(Messages(logs_), std::vector<std::string>{open_line});
  backlight_.Register();
  backoff_.Release();
  ASSERT_TRUE(listener_->WaitForLast(State::ON));
  EXPECT_EQ(Messages(logs_), (std::vector<std::string>{open_line, kBackLine}));
  StopAndCheckDescriptors(listener_.get());
}

// The whole file system goes (the reader's file then reports POLLERR alone)
// and comes back.
TEST_F(BacklightRecoveryTest, FileSystemGoneAndBack) {
  StartAndWaitInPoll();
  backlight_.Unmount();
  ASSERT_TRUE(backoff_.WaitForWaits(1, logs_));
  EXPECT_EQ(Messages(logs_), std::vector<std::string>{GoneLine(POLLERR)});
  backoff_.Release();
  ASSERT_TRUE(backoff_.WaitForWaits(2, logs_));
  EXPECT_EQ(Messages(logs_), std::vector<std::string>{GoneLine(POLLERR)});

  backlight_.SetState("LP\n");
  std::string error;
  ASSERT_TRUE(backlight_.Mount(kova::sim::kBacklightDir, &error)) << error;
  backoff_.Release();
  ASSERT_TRUE(listener_->WaitForLast(State::LP));
  EXPECT_EQ(Messages(logs_), (std::vector<std::string>{GoneLine(POLLERR), kBackLine}));
  StopAndCheckDescriptors(listener_.get());
}

// A descriptor that is closed underneath the thread (poll reports POLLNVAL)
// is given up without closing it again: its number may be another file's
// by then.
TEST_F(BacklightRecoveryTest, DescriptorClosedUnderneathIsNotClosedAgain) {
  StartAndWaitInPoll();
  int state_fd = -1;
  DIR* directory = opendir("/proc/self/fd");
  ASSERT_NE(directory, nullptr);
  while (const dirent* entry = readdir(directory)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && StatePath() == target) {
      state_fd = atoi(entry->d_name);
    }
  }
  closedir(directory);
  ASSERT_GE(state_fd, 0);
  ASSERT_EQ(close(state_fd), 0);
  backlight_.SetState("LP\n");  // wakes the poll, which finds no such descriptor
  ASSERT_TRUE(backoff_.WaitForWaits(1, logs_));
  EXPECT_EQ(Messages(logs_), std::vector<std::string>{GoneLine(POLLNVAL)});

  const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(reused, state_fd) << "the lowest free number";
  backoff_.Release();
  ASSERT_TRUE(listener_->WaitForLast(State::LP));
  EXPECT_EQ(Messages(logs_), (std::vector<std::string>{GoneLine(POLLNVAL), kBackLine}));
  EXPECT_NE(fcntl(reused, F_GETFD), -1) << "the listener closed a descriptor not its own";
  close(reused);
  StopAndCheckDescriptors(listener_.get());
}

// One row per call site of the polling thread: the fault is held (it fails
// every call of the thread) while the thread backs off `kHeldWaits` times,
// then either the listener is stopped there or the fault is cleared and the
// thread recovers. Each run checks the lines logged (each once), that the
// calls stay bounded while the fault is held, that no descriptor is left
// open, and that stopping returns promptly.
struct FaultCase {
  const char* name;
  // Each armed with `times`; the first is the call counted.
  std::vector<std::pair<Call, int>> faults;
  // Armed before polling starts; otherwise armed while the thread sleeps in
  // poll, and reached through a change of the state.
  bool atStart;
  // Fault::kForever: held until the test clears it.
  int64_t times;
  // Every failure is followed by one back-off wait.
  bool backsOff;
  // What the thread logs while the fault is held, in order.
  std::vector<std::string> lines;
  // The file is closed and opened again: kBackLine follows the recovery.
  bool reopens;
};

constexpr size_t kHeldWaits = 4;

// Records a failure unless `ok`; returns `ok`. For helpers that must stop
// early but let their caller clean up.
bool Check(bool ok, const char* what) {
  if (!ok) ADD_FAILURE() << what;
  return ok;
}
// Calls of the counted call (by the thread and by the simulated backlight
// serving it) per failed attempt, and in all besides.
constexpr uint64_t kCallsPerAttempt = 8;
constexpr uint64_t kCallsSlack = 20;

class BacklightFaultTest : public BacklightRecoveryTest {
 protected:
  static Fault HeldFault(int error, int64_t times) {
    Fault fault;
    fault.error = error;
    fault.times = times;
    fault.threadNamePrefixes = {"kova_display"};
    return fault;
  }

  // Runs one row; with `clear`, the fault is cleared and the thread must
  // recover, else the listener is stopped while the fault is held.
  void Run(const FaultCase& c, bool clear) {
    SCOPED_TRACE(::testing::Message() << c.name << (clear ? ", cleared" : ", held"));
    kova::faults::DisarmAll();
    backlight_.SetState("On\n");
    logs_.Clear();
    BackoffClock backoff;
    RecordingListener listener(StatePath(), &backoff);
    const Call counted = c.faults[0].first;
    const uint64_t counted_before = kova::faults::Calls(counted);
    const uint64_t polls_before = kova::faults::Calls(Call::kPoll);
    auto arm = [&] {
      for (const auto& [call, error] : c.faults) kova::faults::Arm(call, HeldFault(error, c.times));
    };
    if (c.atStart) {
      arm();
      listener.startDisplayStatePolling();
    } else {
      const uint64_t armed = PollsArmed();
      listener.startDisplayStatePolling();
      ASSERT_TRUE(listener.WaitForLast(State::ON));
      ASSERT_TRUE(WaitForPollsArmed(armed + 1));
      arm();
      backlight_.SetState("Off\n");
    }
    if (!HoldFault(c, &backoff, &listener)) {
      kova::faults::DisarmAll();
      return;
    }
    const uint64_t attempts = kova::faults::Injected(counted) + 1;
    EXPECT_LE(kova::faults::Calls(counted) - counted_before,
              attempts * kCallsPerAttempt + kCallsSlack);
    EXPECT_LE(kova::faults::Calls(Call::kPoll) - polls_before,
              attempts * kCallsPerAttempt + kCallsSlack);
    EXPECT_EQ(Messages(logs_), c.lines);
    if (clear) Recover(c, &backoff, &listener);
    StopAndCheckDescriptors(&listener);
  }

  // Waits while the fault fails the thread's calls; false (after recording
  // why) when the thread did not do what the row says.
  bool HoldFault(const FaultCase& c, BackoffClock* backoff, RecordingListener* listener) {
    const Call counted = c.faults[0].first;
    if (c.backsOff) {
      for (size_t wait = 1; wait < kHeldWaits; ++wait) {
        if (!Check(backoff->WaitForWaits(wait, logs_), "no back-off wait")) return false;
        backoff->Release();
      }
      // Held in the last wait: no call is made until it is released.
      if (!Check(backoff->WaitForWaits(kHeldWaits, logs_), "no last back-off wait")) return false;
      EXPECT_EQ(kova::faults::Injected(counted), kHeldWaits);
      return true;
    }
    const uint64_t failures = c.times == Fault::kForever ? 3 : static_cast<uint64_t>(c.times);
    WaitUntil(
        [&] {
          return kova::faults::Injected(counted) >= failures || logs_.Lines().size() > kFloodLines;
        },
        kWait);
    if (!Check(kova::faults::Injected(counted) >= failures, "too few failed calls")) return false;
    if (c.times != Fault::kForever) return true;
    // Meanwhile the thread still follows the display.
    backlight_.SetState("Off\n");
    return Check(listener->WaitForLast(State::OFF), "no notification while held");
  }

  // Clears the fault and checks that the thread is back to waiting for
  // changes on a working file, and delivers the next one.
  void Recover(const FaultCase& c, BackoffClock* backoff, RecordingListener* listener) {
    kova::faults::DisarmAll();
    backoff->Release();
    std::vector<std::string> lines = c.lines;
    if (c.reopens) {
      ASSERT_TRUE(logs_.WaitForLine(ANDROID_LOG_INFO, kKovaTag, kBackLine));
      lines.push_back(kBackLine);
    }
    // "Readable again" comes before the state that the thread read is
    // delivered: a thread that failed from its start has notified nobody
    // until then.
    ASSERT_TRUE(WaitUntil([listener] { return listener->NotifierTid() != 0; }, kWait));
    const pid_t tid = listener->NotifierTid();
    ASSERT_TRUE(WaitUntil([tid] { return InPollOfTwoWithoutTimeout(tid); }, kWait));
    backlight_.SetState("LP\n");
    ASSERT_TRUE(listener->WaitForLast(State::LP));
    EXPECT_EQ(Messages(logs_), lines);
    const std::vector<milliseconds> schedule = {milliseconds(1000), milliseconds(2000),
                                                milliseconds(4000), milliseconds(8000)};
    EXPECT_EQ(backoff->Delays(), c.backsOff ? schedule : std::vector<milliseconds>{});
  }
};

TEST_F(BacklightFaultTest, EveryCallSiteFailingThenClearing) {
  const std::string gone = kGoneLine;
  const FaultCase cases[] = {
      {"open ENOENT",
       {{Call::kOpen, ENOENT}},
       true,
       Fault::kForever,
       true,
       {"Fail to open file. errno = " + ErrnoNumber(ENOENT) + "."},
       true},
      {"open EMFILE",
       {{Call::kOpen, EMFILE}},
       true,
       Fault::kForever,
       true,
       {"Fail to open file. errno = " + ErrnoNumber(EMFILE) + "."},
       true},
      {"eventfd EMFILE",
       {{Call::kEventfd, EMFILE}},
       true,
       Fault::kForever,
       false,
       {"Failed to create the display polling wake-up descriptor (" + ErrnoNumber(EMFILE) + ")"},
       false},
      {"poll ENOMEM",
       {{Call::kPoll, ENOMEM}},
       false,
       Fault::kForever,
       true,
       {"Failed to poll file (" + ErrnoNumber(ENOMEM) + ")"},
       false},
      // Each interruption takes a signal of its own: retried at once, not held.
      {"poll EINTR", {{Call::kPoll, EINTR}}, false, 3, false, {}, false},
      {"lseek ENODEV",
       {{Call::kLseek, ENODEV}},
       false,
       Fault::kForever,
       true,
       {"Failed to seek file (" + ErrnoNumber(ENODEV) + ")", gone},
       true},
      {"read ENODEV",
       {{Call::kRead, ENODEV}},
       false,
       Fault::kForever,
       true,
       {"Failed to read file (" + ErrnoNumber(ENODEV) + ")", gone},
       true},
      {"read EIO",
       {{Call::kRead, EIO}},
       false,
       Fault::kForever,
       true,
       {"Failed to read file (" + ErrnoNumber(EIO) + ")", gone},
       true},
      // The file opens, but its first seek or read fails: gone as well.
      {"lseek ENODEV after open",
       {{Call::kLseek, ENODEV}},
       true,
       Fault::kForever,
       true,
       {"Failed to seek file (" + ErrnoNumber(ENODEV) + ")", gone},
       true},
      {"read EIO after open",
       {{Call::kRead, EIO}},
       true,
       Fault::kForever,
       true,
       {"Failed to read file (" + ErrnoNumber(EIO) + ")", gone},
       true},
      // A close that fails has still released the descriptor; nothing logs it.
      {"close EIO",
       {{Call::kClose, EIO}, {Call::kLseek, ENODEV}},
       false,
       Fault::kForever,
       true,
       {"Failed to seek file (" + ErrnoNumber(ENODEV) + ")", gone},
       true},
  };
  for (const FaultCase& c : cases) {
    if (c.times == Fault::kForever) Run(c, /*clear=*/false);
    Run(c, /*clear=*/true);
  }
}

}  // namespace
