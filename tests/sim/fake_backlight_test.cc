// The simulated backlight through the real kernel FUSE, at the real sysfs path
// inside the test's private mount namespace, read the way sysfs readers do.
#include "sim/fake_backlight.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "sim/faults/faults.h"
#include "sim/private_namespace.h"
#include "tests/support/descriptors.h"

namespace kova {
namespace sim {
namespace {

// poll() reports POLLERR whether or not it was asked for, so a poll for POLLPRI alone returns both
// bits when the text has changed.
constexpr short kChangeEvents = POLLPRI | POLLERR;
// An upper limit for waits that normally end much sooner; it is reached only when the expected
// event does not come.
constexpr auto kTimeout = std::chrono::seconds(20);

std::string StatePath() { return std::string(kBacklightDir) + "/" + FakeBacklight::kStateFileName; }

// The display state listener's read: from offset 0, at most 50 bytes.
std::string ReadFromStart(int fd) {
  // Each read moves the file position, so without the seek a second read would begin behind the
  // text already read. Failures come back as text starting with '<', which a test can compare and
  // PollReader::Run() takes as a reason to stop.
  if (lseek(fd, 0, SEEK_SET) != 0) return "<lseek errno " + std::to_string(errno) + ">";
  // Longer texts are cut: of 49 'x' followed by "On", 51 bytes in all, the final 'n' is not
  // returned.
  char buffer[50];
  const ssize_t count = read(fd, buffer, sizeof(buffer));
  if (count < 0) return "<read errno " + std::to_string(errno) + ">";
  return std::string(buffer, static_cast<size_t>(count));
}

// pread() leaves the file position where it was, so these reads do not disturb one that goes on
// from the position. At or past the end the result is an empty string.
std::string ReadAt(int fd, off_t offset, size_t size = 4096) {
  std::vector<char> buffer(size);
  const ssize_t count = pread(fd, buffer.data(), size, offset);
  if (count < 0) return "<read errno " + std::to_string(errno) + ">";
  return std::string(buffer.data(), static_cast<size_t>(count));
}

// The events poll() reports right now, without waiting.
short PollNow(int fd, short events) {
  pollfd entry{fd, events, 0};
  const int result = poll(&entry, 1, 0);
  // Gives 0 when nothing is reported and -1 when poll() itself failed; -1 differs from each event
  // mask the tests expect, so a failure does not pass for an event.
  return result > 0 ? entry.revents : static_cast<short>(result);
}

// Reads the state file on its own thread the way the display state listener
// does: once after opening, then after every poll(POLLPRI, -1) that reports
// POLLPRI. Ends after a poll without POLLPRI, a read that failed, or after
// reading "stop\n".
// A reader still running at destruction (its test failed) is ended with
// `unblock`, so that a failure never hangs the test.
class PollReader {
 public:
  struct Wake {
    // What poll() reported, or -1 if the call failed.
    short revents;
    std::string text;  // what the read after the wake returned
  };

  // The thread starts inside the constructor, so `unblock` must be usable from then on until the
  // destructor has returned. It has to make a sleeping poll return in a way that ends Run(), as
  // unmounting does.
  explicit PollReader(std::function<void()> unblock)
      : unblock_(std::move(unblock)), thread_([this] { Run(); }) {}
  ~PollReader() {
    bool ended;
    {
      port::MutexLock lock(&mutex_);
      ended = ended_;
    }
    // Called after the lock is released, because the thread needs mutex_ to record its last wake
    // and to finish. A reader that has already ended is left alone, so a test that stopped it
    // properly keeps its mount.
    if (!ended) unblock_();
    thread_.join();
  }
  PollReader(const PollReader&) = delete;
  PollReader& operator=(const PollReader&) = delete;

  bool WaitForWakes(size_t count) EXCLUDES(mutex_) {
    // The wait also ends when the reader does, so a reader that died early fails the test at once
    // instead of after the full time-out. The count is then checked again, because ending alone
    // does not mean enough wakes.
    return WaitUntil([&]() REQUIRES(mutex_) { return wakes_.size() >= count || ended_; }) &&
           Wakes().size() >= count;
  }
  bool WaitForEnd() EXCLUDES(mutex_) {
    return WaitUntil([&]() REQUIRES(mutex_) { return ended_; });
  }
  std::string first_text() EXCLUDES(mutex_) {
    // The outcome of the wait is not looked at: if the reader has not started in time the text is
    // still empty, which the callers' comparison with "On\n" reports.
    WaitUntil([&]() REQUIRES(mutex_) { return started_; });
    port::MutexLock lock(&mutex_);
    return first_text_;
  }
  std::vector<Wake> Wakes() EXCLUDES(mutex_) {
    port::MutexLock lock(&mutex_);
    // A copy made under the lock, so the caller can go through it while the thread goes on adding
    // wakes.
    return wakes_;
  }

 private:
  template <class Condition>
  bool WaitUntil(Condition condition) EXCLUDES(mutex_) {
    // One deadline on the steady clock covers the whole wait, so wake-ups with the condition still
    // false do not extend it, and neither does a change of the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    port::MutexLock lock(&mutex_);
    return changed_.WaitUntil(&mutex_, deadline, condition);
  }

  void Run() EXCLUDES(mutex_) {
    const int fd = open(StatePath().c_str(), O_RDONLY);
    {
      port::MutexLock lock(&mutex_);
      // A failed open is recorded as the first text and started_ is still set, so first_text()
      // returns the reason instead of waiting for the time-out.
      first_text_ = fd < 0 ? "<open errno " + std::to_string(errno) + ">" : ReadFromStart(fd);
      started_ = true;
      changed_.SignalAll();
    }
    // Without a descriptor the loop is skipped, but ended_ is still set below, so waiting callers
    // are released.
    bool stop = fd < 0;
    while (!stop) {
      pollfd entry{fd, POLLPRI, 0};
      const int result = poll(&entry, 1, -1);
      // A signal is neither a change nor a failure, so the poll is repeated and no wake is
      // recorded.
      if (result < 0 && errno == EINTR) continue;
      // The read follows the poll without a lock held. It fetches the new text and also clears
      // this file's change mark, without which the next poll would return at once for the same
      // change.
      Wake wake{result < 0 ? static_cast<short>(-1) : entry.revents, ReadFromStart(fd)};
      // An unmount gives POLLERR without POLLPRI and stops by the first test; an unregistered
      // device still reports POLLPRI and stops by the '<' of the failed read.
      stop = (wake.revents & POLLPRI) == 0 || wake.text == "stop\n" ||
             (!wake.text.empty() && wake.text.front() == '<');
      port::MutexLock lock(&mutex_);
      // The wake that ends the loop is recorded too, so once WaitForEnd() has returned, its events
      // and text are the last entry of Wakes().
      wakes_.push_back(std::move(wake));
      changed_.SignalAll();
    }
    // Closed before ended_ is set, so a test that counts descriptors after WaitForEnd() does not
    // count this one.
    if (fd >= 0) close(fd);
    port::MutexLock lock(&mutex_);
    ended_ = true;
    changed_.SignalAll();
  }

  const std::function<void()> unblock_;
  // Guards what the thread reports to the test: the two flags, the first text and the wakes. Each
  // change of them is followed by a signal on changed_.
  port::Mutex mutex_;
  port::CondVar changed_;
  bool started_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
  std::string first_text_ GUARDED_BY(mutex_);
  std::vector<Wake> wakes_ GUARDED_BY(mutex_);
  std::thread thread_;  // last: starts once the members above exist
};

// Each test gets a new FakeBacklight that starts with "On\n" and is already mounted at
// kBacklightDir when the body runs. Where the private directory or FUSE cannot be had, the test is
// skipped with the reason.
class FakeBacklightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    // This comes before the mount, so that the mount lands in the private namespace and not in the
    // machine's own.
    if (!MakePrivateBacklightDir(&reason)) {
      GTEST_SKIP() << "no private " << kBacklightDir << " (" << reason << ")";
    }
    if (!FakeBacklight::FuseAvailable(&reason)) GTEST_SKIP() << "no FUSE (" << reason << ")";
    std::string error;
    ASSERT_TRUE(backlight_->Mount(kBacklightDir, &error)) << error;
  }

  // Ends a reader's wait in poll whatever state the fake is in.
  std::function<void()> Unmounter() {
    // The function looks at backlight_ when it is called, not when it is made, so it still works
    // after a test has destroyed the fake. It holds `this`, which outlives the readers because
    // they are locals of the test body.
    return [this] {
      if (backlight_ != nullptr) backlight_->Unmount();
    };
  }

  // Waits until the fake has counted this many armed polls since it was made. The count is a
  // running total, so a test that wants the reader's next sleep must ask for one more than before.
  bool WaitForPollsArmed(uint64_t count) {
    return backlight_->WaitFor(
        [count](const FakeBacklight::Counters& counters) { return counters.pollsArmed >= count; },
        kTimeout);
  }

  std::unique_ptr<FakeBacklight> backlight_ = std::make_unique<FakeBacklight>("On\n");
};

TEST_F(FakeBacklightTest, ReaderWaitingInPollWakesOnChangeAndReadsTheNewText) {
  PollReader reader(Unmounter());
  EXPECT_EQ(reader.first_text(), "On\n");
  // Without this wait the change could come before the reader sleeps; the poll would then return
  // at once and the test would not show that a sleeping reader is woken.
  ASSERT_TRUE(WaitForPollsArmed(1));

  backlight_->SetState("Off\n");
  ASSERT_TRUE(reader.WaitForWakes(1));
  EXPECT_EQ(reader.Wakes()[0].revents, kChangeEvents);
  EXPECT_EQ(reader.Wakes()[0].text, "Off\n");

  // Ends the reader by its own rule, so its destructor has nothing to unblock.
  backlight_->SetState("stop\n");
  ASSERT_TRUE(reader.WaitForEnd());
}

TEST_F(FakeBacklightTest, EveryChangeWakesOnePollEvenWithTheSameText) {
  const std::vector<std::string> states = {"On\n", "On\n", "Off\n", "Off\n", "LP\n", "On\n"};
  PollReader reader(Unmounter());
  ASSERT_EQ(reader.first_text(), "On\n");
  for (size_t i = 0; i < states.size(); ++i) {
    // The reader arms one poll before the first change and one more after each wake, so before
    // change i the total is i + 1. Keeping in step this way matters because two changes without a
    // read between them would merge into one wake.
    ASSERT_TRUE(WaitForPollsArmed(i + 1)) << "reader not back in poll before change " << i;
    backlight_->SetState(states[i]);
    ASSERT_TRUE(reader.WaitForWakes(i + 1)) << "change " << i << " did not wake the reader";
  }
  // Back asleep after the last change, having woken exactly once per change.
  ASSERT_TRUE(WaitForPollsArmed(states.size() + 1));
  const std::vector<PollReader::Wake> wakes = reader.Wakes();
  ASSERT_EQ(wakes.size(), states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(wakes[i].revents, kChangeEvents) << "wake " << i;
    EXPECT_EQ(wakes[i].text, states[i]) << "wake " << i;
  }
  // One read after opening and one per wake: 6 changes give 7 reads. This is checked before
  // "stop\n" is set, which causes one more.
  EXPECT_EQ(backlight_->counters().readsServed, states.size() + 1);

  backlight_->SetState("stop\n");
  ASSERT_TRUE(reader.WaitForEnd());
}

// Each open file carries its own change mark, set from the open and by every
// change, cleared by a read of that file; POLLIN is always reported.
TEST_F(FakeBacklightTest, ChangeMarksBehaveLikeSysfs) {
  const int first = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(first, 0) << strerror(errno);
  // Opening alone does not clear the mark. A reader that polls before its first read returns at
  // once and so does not sleep over a text it has not seen.
  EXPECT_EQ(PollNow(first, POLLPRI), kChangeEvents) << "an unread file reports a change";
  EXPECT_EQ(ReadFromStart(first), "On\n");
  EXPECT_EQ(PollNow(first, POLLPRI), 0);
  // The mark is clear here, yet POLLIN is reported, so a reader that polled for POLLIN would spin
  // instead of waiting for a change.
  EXPECT_EQ(PollNow(first, POLLIN), POLLIN);

  backlight_->SetState("On\n");
  EXPECT_EQ(PollNow(first, POLLPRI), kChangeEvents) << "same text, still a change";
  EXPECT_EQ(PollNow(first, POLLPRI), kChangeEvents) << "kept until read";
  EXPECT_EQ(ReadFromStart(first), "On\n");

  // Opened after the change above; its own first read clears its mark, so both files are clean
  // when the next two changes come.
  const int second = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(second, 0) << strerror(errno);
  EXPECT_EQ(ReadFromStart(second), "On\n");
  EXPECT_EQ(PollNow(second, POLLPRI), 0);

  backlight_->SetState("Off\n");
  backlight_->SetState("LP\n");
  EXPECT_EQ(PollNow(first, POLLPRI), kChangeEvents);
  EXPECT_EQ(ReadFromStart(first), "LP\n") << "two changes, one event, the latest text";
  EXPECT_EQ(PollNow(first, POLLPRI), 0);
  EXPECT_EQ(PollNow(second, POLLPRI), kChangeEvents) << "the other file keeps its mark";
  // The text is "LP\n", so offset 1 gives "P\n". The first file's read took nothing from this one,
  // as each has its own mark.
  EXPECT_EQ(ReadAt(second, 1), "P\n");
  EXPECT_EQ(PollNow(second, POLLPRI), 0) << "a read at any offset clears the mark";

  EXPECT_EQ(backlight_->counters().openFiles, 2);
  close(first);
  close(second);
  // The kernel tells a FUSE server about a closed file some time after close() has returned, so
  // the count is waited for and not compared at once.
  EXPECT_TRUE(backlight_->WaitFor(
      [](const FakeBacklight::Counters& counters) { return counters.openFiles == 0; }, kTimeout));
}

TEST_F(FakeBacklightTest, ServesTheTextWholeAndAtEveryOffset) {
  // The length is given because the text contains a zero byte; without it the string would end
  // after the first byte.
  const std::string binary("\xff\x00On\x01\n", 6);
  // Chosen for length and content: empty, a single byte, 51 and 71 bytes to pass the 50-byte read,
  // and texts with a zero byte that a C string function would cut short.
  const std::vector<std::string> texts = {"On\n",
                                          "Off\n",
                                          "LP\n",
                                          "",
                                          "O",
                                          std::string(49, 'x') + "On",
                                          std::string(70, 'y') + "\n",
                                          std::string("Off\0On\n", 7),
                                          binary};
  const int fd = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    backlight_->SetState(text);
    EXPECT_EQ(backlight_->state(), text);
    EXPECT_EQ(ReadFromStart(fd), text.substr(0, 50));
    EXPECT_EQ(ReadAt(fd, 0), text);
    // For "Off\n" the offsets are 1, 2, 4 and 11: the first two give "ff\n" and "f\n", the others
    // lie at or past the end and give nothing. For the empty text all four are past the end or on
    // it.
    for (const size_t offset : {size_t{1}, text.size() / 2, text.size(), text.size() + 7}) {
      EXPECT_EQ(ReadAt(fd, static_cast<off_t>(offset)),
                offset < text.size() ? text.substr(offset) : "")
          << "offset " << offset;
    }
    // Byte by byte through the file position, as a regular file reads.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    // The loop below ends at end of file or on an error alike; an error then shows as a text that
    // is too short.
    std::string bytewise;
    char byte;
    while (read(fd, &byte, 1) == 1) bytewise.push_back(byte);
    EXPECT_EQ(bytewise, text);
  }
  close(fd);
}

TEST_F(FakeBacklightTest, LooksLikeAReadOnlySysfsAttribute) {
  struct stat attributes {};
  ASSERT_EQ(stat(StatePath().c_str(), &attributes), 0) << strerror(errno);
  EXPECT_TRUE(S_ISREG(attributes.st_mode));
  EXPECT_EQ(attributes.st_mode & 07777, 0444u);
  // The size is a fixed 4096 although the text has 3 bytes, so a reader must go by what read()
  // returns and not by st_size.
  EXPECT_EQ(attributes.st_size, 4096);

  // errno keeps its value after a call that succeeds, so it is cleared to make sure the EACCES
  // comes from this open.
  errno = 0;
  EXPECT_LT(open(StatePath().c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(stat((std::string(kBacklightDir) + "/brightness").c_str(), &attributes), 0);
  EXPECT_EQ(errno, ENOENT);

  // A set, because readdir() promises no order.
  std::set<std::string> names;
  DIR* directory = opendir(kBacklightDir);
  ASSERT_NE(directory, nullptr) << strerror(errno);
  while (const dirent* entry = readdir(directory)) names.insert(entry->d_name);
  closedir(directory);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "state"}));

  // Everything lives in this process's own mount namespace.
  char own[64] = {}, machine[64] = {};
  // readlink() adds no terminator, so one byte less than the array is offered and the last zero
  // stays. Process 1's link may be unreadable to an ordinary user, in which case the comparison is
  // left out.
  if (readlink("/proc/self/ns/mnt", own, sizeof(own) - 1) > 0 &&
      readlink("/proc/1/ns/mnt", machine, sizeof(machine) - 1) > 0) {
    EXPECT_STRNE(own, machine);
    // The mount table as process 1 sees it, which must show none of the mounts made for the test.
    std::ifstream mounts("/proc/1/mountinfo");
    std::stringstream text;
    text << mounts.rdbuf();
    EXPECT_EQ(text.str().find("kova-backlight"), std::string::npos);
    EXPECT_EQ(text.str().find("kova-sysfs"), std::string::npos);
  }
}

// A reader that never misses the last change however fast they come, and
// never reads a stale text.
TEST_F(FakeBacklightTest, RapidChangesNeverLoseTheLatest) {
  constexpr int kChanges = 2000;
  PollReader reader(Unmounter());
  // The first text is read before the writer starts; otherwise it could already be one of the
  // numbers.
  ASSERT_EQ(reader.first_text(), "On\n");
  // The writer does not wait for the reader, so many changes fall between two reads. "stop\n"
  // comes last, and a reader that missed it would sleep on until the time-out.
  std::thread writer([this] {
    for (int i = 1; i <= kChanges; ++i) backlight_->SetState(std::to_string(i));
    backlight_->SetState("stop\n");
  });
  // The result is kept and asserted only after the join: a failing assertion leaves the function,
  // and destroying a thread that was not joined ends the whole program.
  const bool ended = reader.WaitForEnd();
  writer.join();
  ASSERT_TRUE(ended) << "the reader missed the last change";
  const std::vector<PollReader::Wake> wakes = reader.Wakes();
  ASSERT_FALSE(wakes.empty());
  EXPECT_EQ(wakes.back().text, "stop\n");
  int previous = 0;
  // The last wake is left out because its text is "stop\n" and not a number.
  for (size_t i = 0; i + 1 < wakes.size(); ++i) {
    EXPECT_EQ(wakes[i].revents, kChangeEvents);
    const int number = std::stoi(wakes[i].text);
    // Gaps are allowed, since changes merge: 3, 7, 2000 passes. An equal or smaller number means
    // that a wake brought no newer text.
    EXPECT_GT(number, previous) << "wake " << i << " read an old text";
    previous = number;
  }
}

TEST_F(FakeBacklightTest, UnmountWakesAWaitingReaderWithAnError) {
  PollReader reader(Unmounter());
  ASSERT_EQ(reader.first_text(), "On\n");
  ASSERT_TRUE(WaitForPollsArmed(1));

  backlight_->Unmount();
  ASSERT_TRUE(reader.WaitForEnd());
  const std::vector<PollReader::Wake> wakes = reader.Wakes();
  ASSERT_EQ(wakes.size(), 1u);
  // Bare POLLERR, without the POLLPRI of a change, is how a listener can tell that the file system
  // itself has gone.
  EXPECT_EQ(wakes[0].revents, POLLERR);
  // The descriptor outlives the mount, but with the FUSE connection closed each read on it fails
  // with ENOTCONN.
  EXPECT_EQ(wakes[0].text, "<read errno " + std::to_string(ENOTCONN) + ">");
  struct stat attributes {};
  EXPECT_NE(stat(StatePath().c_str(), &attributes), 0);
  EXPECT_EQ(backlight_->counters().openFiles, 0);

  // The same directory takes a new mount, which serves the text set
  // meanwhile; unmounting leaves no descriptor behind.
  const int descriptors = test::OpenDescriptorCount();
  // Set while nothing is mounted: the fake keeps the text and the next mount serves it.
  backlight_->SetState("LP\n");
  std::string error;
  ASSERT_TRUE(backlight_->Mount(kBacklightDir, &error)) << error;
  const int fd = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(ReadFromStart(fd), "LP\n");
  close(fd);
  backlight_->Unmount();
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

std::set<std::string> DirectoryNames() {
  std::set<std::string> names;
  DIR* directory = opendir(kBacklightDir);
  // The failure is returned as if it were the one name found, so the caller's comparison fails and
  // prints the errno.
  if (directory == nullptr) return {"<opendir errno " + std::to_string(errno) + ">"};
  while (const dirent* entry = readdir(directory)) names.insert(entry->d_name);
  closedir(directory);
  return names;
}

// An unregistered device's attribute: gone from the directory, and every
// file open on it reports a change at once, every time, and fails to read.
// Registered again, it is a new file; the old ones stay dead.
TEST_F(FakeBacklightTest, UnregisterKillsOpenFilesUntilANewOpenAfterRegister) {
  const std::string no_device = "<read errno " + std::to_string(ENODEV) + ">";
  PollReader waiting(Unmounter());
  ASSERT_EQ(waiting.first_text(), "On\n");
  // A second open file that does not sleep in poll. Together with the waiting reader it covers
  // both situations a listener can be in when the device goes.
  const int idle = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(idle, 0) << strerror(errno);
  // This read clears the mark, so the events seen on this file below come from Unregister() and
  // not from the open.
  ASSERT_EQ(ReadFromStart(idle), "On\n");
  ASSERT_TRUE(WaitForPollsArmed(1));

  backlight_->Unregister();
  ASSERT_TRUE(waiting.WaitForEnd()) << "a waiting poll was not woken";
  ASSERT_EQ(waiting.Wakes().size(), 1u);
  // The events are the same as for an ordinary change; what tells the reader that the device is
  // gone is the read that fails with ENODEV.
  EXPECT_EQ(waiting.Wakes()[0].revents, kChangeEvents);
  EXPECT_EQ(waiting.Wakes()[0].text, no_device);
  // On a live file the read would clear the mark and the second poll would report nothing.
  // Repeating the pair shows that a dead file stays marked.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PollNow(idle, POLLPRI), kChangeEvents) << "poll " << i;
    EXPECT_EQ(ReadFromStart(idle), no_device) << "read " << i;
  }
  struct stat attributes {};
  errno = 0;
  EXPECT_NE(stat(StatePath().c_str(), &attributes), 0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_LT(open(StatePath().c_str(), O_RDONLY), 0);
  EXPECT_EQ(errno, ENOENT);
  // The directory itself can still be opened and listed: only the attribute is gone, unlike after
  // an unmount.
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{".", ".."}));
  backlight_->Unregister();  // already gone: nothing changes

  // The text set while the device is unregistered is the one that the new file serves.
  backlight_->SetState("LP\n");
  backlight_->Register();
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{".", "..", "state"}));
  const int fresh = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(fresh, 0) << strerror(errno);
  EXPECT_EQ(PollNow(fresh, POLLPRI), kChangeEvents) << "an unread file reports a change";
  EXPECT_EQ(ReadFromStart(fresh), "LP\n");
  EXPECT_EQ(PollNow(fresh, POLLPRI), 0);
  backlight_->SetState("Off\n");
  EXPECT_EQ(PollNow(fresh, POLLPRI), kChangeEvents);
  EXPECT_EQ(ReadFromStart(fresh), "Off\n");
  EXPECT_EQ(PollNow(idle, POLLPRI), kChangeEvents) << "opened before: still dead";
  EXPECT_EQ(ReadFromStart(idle), no_device);

  const FakeBacklight::Counters counters = backlight_->counters();
  EXPECT_EQ(counters.deadReads, 5u);  // the waiting reader's, then the idle file's 3 + 1
  // Lower limits, since the kernel may ask the fake more often than the test calls poll() or
  // open(). The polls expected at least are one for the waiting reader and four for the idle file.
  EXPECT_GE(counters.deadPolls, 5u);
  EXPECT_GE(counters.refusedOpens, 1u);
  // The idle and the fresh file. A dead file counts as open until it is closed, and the waiting
  // reader closed its own when it ended.
  EXPECT_EQ(counters.openFiles, 2);
  close(idle);
  close(fresh);
  EXPECT_TRUE(backlight_->WaitFor([](const FakeBacklight::Counters& c) { return c.openFiles == 0; },
                                  kTimeout));
}

TEST_F(FakeBacklightTest, DestructionReturnsWhileReadersHoldTheFile) {
  PollReader waiting(Unmounter());
  ASSERT_EQ(waiting.first_text(), "On\n");
  const int idle = open(StatePath().c_str(), O_RDONLY);
  ASSERT_GE(idle, 0) << strerror(errno);
  ASSERT_TRUE(WaitForPollsArmed(1));

  // Destroys the fake while one thread sleeps in poll and another file is open. The reader's
  // unblock function finds backlight_ null from here on and does nothing.
  backlight_.reset();
  ASSERT_TRUE(waiting.WaitForEnd());
  ASSERT_EQ(waiting.Wakes().size(), 1u);
  EXPECT_EQ(waiting.Wakes()[0].revents, POLLERR);
  // This file was not being polled when the fake went, and it gets the same answer as the waiting
  // one: POLLERR alone.
  EXPECT_EQ(PollNow(idle, POLLPRI), POLLERR);
  EXPECT_EQ(ReadFromStart(idle), "<read errno " + std::to_string(ENOTCONN) + ">");
  EXPECT_EQ(close(idle), 0);
}

TEST_F(FakeBacklightTest, MountRefusesWhatItCannotServe) {
  std::string error;
  // SetUp() has already mounted this fake, so a second mount must be refused with a reason.
  EXPECT_FALSE(backlight_->Mount(kBacklightDir, &error));
  EXPECT_NE(error.find("already mounted"), std::string::npos) << error;

  FakeBacklight other;
  // Emptied so that the text checked next can only come from this call.
  error.clear();
  EXPECT_FALSE(other.Mount("/nonexistent-kova-dir", &error));
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  other.Unmount();  // not mounted: nothing to do
}

// A /dev/fuse that does not open is said at once, by both the check and
// Mount(), with the reason; where permissions refused it, with the mode
// that did (a user without root can have it changed).
TEST(FuseRefusalTest, SaysWhyDevFuseDoesNotOpen) {
  // The faults below work by standing in for open(). Without that the calls would reach the
  // machine's real /dev/fuse and the expected refusals would not come.
  ASSERT_TRUE(faults::Interposing());
  // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the
  // X's.
  char directory[] = "/tmp/kova-fuse-refusal-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  struct stat fuse_node {};
  // Others need both the read and the write bit to use the device. Mode 0600 gives true and 0666
  // gives false; if the node cannot be examined the answer is false as well.
  const bool closed_to_others =
      stat("/dev/fuse", &fuse_node) == 0 && (fuse_node.st_mode & 0006) != 0006;
  struct Case {
    int error;
    bool namesTheMode;  // where the machine's /dev/fuse is closed to others
  };
  // A refusal for permissions may mention the mode, and does so only where the mode really shuts
  // others out. A missing node or device has nothing to do with permissions, so the hint must not
  // appear there.
  for (const Case& test : {Case{EACCES, closed_to_others}, Case{EPERM, closed_to_others},
                           Case{ENOENT, false}, Case{ENODEV, false}}) {
    SCOPED_TRACE(strerror(test.error));
    faults::Fault fault;
    fault.error = test.error;
    // Must last for more than one call, since FuseAvailable() and Mount() each open the device.
    fault.times = faults::Fault::kForever;
    fault.pathContains = "/dev/fuse";
    const faults::ScopedFault refused(faults::Call::kOpen, fault);
    const std::string expected = std::string("cannot open /dev/fuse: ") + strerror(test.error);
    std::string reason;
    EXPECT_FALSE(FakeBacklight::FuseAvailable(&reason));
    FakeBacklight backlight;
    std::string error;
    EXPECT_FALSE(backlight.Mount(directory, &error));
    for (const std::string& text : {reason, error}) {
      // rfind() with position 0 can match only at the start, so this asks whether the text begins
      // with the expected words.
      EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
      // Compares presence with expectation, so a hint that appears where it should not fails just
      // like one that is missing.
      EXPECT_EQ(text.find(" lets only its owner and group open it)") != std::string::npos,
                test.namesTheMode)
          << text;
    }
    // One open from the check and one from Mount(): neither tries again after a refusal.
    EXPECT_EQ(faults::Injected(faults::Call::kOpen), 2u);
    EXPECT_EQ(backlight.counters().openFiles, 0);
  }
  EXPECT_EQ(rmdir(directory), 0);
}

TEST(PrivateBacklightDirTest, GivesTheSameAnswerEveryTime) {
  std::string first_error, second_error;
  const bool first = MakePrivateBacklightDir(&first_error);
  // The fixture asks in each test's SetUp(), possibly many times in one process, so a repeated
  // call must neither fail because of the first nor give another reason.
  EXPECT_EQ(MakePrivateBacklightDir(&second_error), first);
  EXPECT_EQ(second_error, first_error);
  // Skips after the comparison, so the repeated answer is checked even where no private directory
  // can be made.
  if (!first) GTEST_SKIP() << first_error;
  struct stat attributes {};
  ASSERT_EQ(stat(kBacklightDir, &attributes), 0);
  EXPECT_TRUE(S_ISDIR(attributes.st_mode));
}

}  // namespace
}  // namespace sim
}  // namespace kova
