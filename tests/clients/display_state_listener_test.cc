// DisplayStateListener: reading and parsing the state file, the polling
// thread on descriptors that raise real priority events, and stopping.
//
// Regular files never raise POLLPRI, so they serve for the reads and for a
// thread that waits forever. Two kernel files that are seekable like the
// sysfs one and raise POLLPRI on demand drive the polling loop:
// /proc/self/mounts on every mount change in this process's private mount
// namespace (nothing else can touch it), and /proc/sys/kernel/hostname on
// every sethostname() in a private UTS namespace (its text is ours to set).
#include "clients/display_state_listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using kova::testing::kKovaTag;
using kova::testing::LogCapture;
using kova::testing::WaitUntil;
using State = DisplayStateListener::DisplayState;

constexpr auto kWait = std::chrono::seconds(10);

// Records every notification. Stops polling first in its destructor, as
// every owner must.
class RecordingListener : public DisplayStateListener {
 public:
  explicit RecordingListener(std::string path) : DisplayStateListener(std::move(path)) {}
  ~RecordingListener() override { stopDisplayStatePolling(); }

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
    while (!done(states_)) {
      if (!changed_.WaitUntil(&mu_, deadline)) return done(states_);
    }
    return true;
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
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
  return number == SYS_poll || number == SYS_ppoll;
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
    listener.readDisplayStateFile(fd);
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
  listener.readDisplayStateFile(pipe_fds[0]);
  EXPECT_TRUE(logs.Has(ANDROID_LOG_ERROR, kKovaTag,
                       "Failed to seek file (" + std::to_string(ESPIPE) + ")"));
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  const int dir_fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  listener.readDisplayStateFile(dir_fd);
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

TEST_F(DisplayStateListenerTest, MissingFileEndsTheThreadForGood) {
  LogCapture logs;
  const std::string path = dir_ + "/state";
  RecordingListener listener(path);
  listener.startDisplayStatePolling();
  const std::string line = "Fail to open file. errno = " + std::to_string(ENOENT) + ".";
  ASSERT_TRUE(logs.WaitForLine(ANDROID_LOG_ERROR, kKovaTag, line));

  // The file is there now, but the ended thread is not replaced.
  WriteFile("state", "On\n");
  listener.startDisplayStatePolling();
  listener.stopDisplayStatePolling();
  EXPECT_EQ(logs.Count(ANDROID_LOG_ERROR, kKovaTag, line), 1u);
  EXPECT_EQ(logs.Lines().size(), 1u);
  EXPECT_TRUE(listener.States().empty());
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

}  // namespace
