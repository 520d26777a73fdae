// The fault-injection layer itself: that it really sits under the calls of
// the whole process (std::thread's pthread_create inside libstdc++ too), and
// that its filters and counts do what the tests of the library rely on.
#include "sim/faults/faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/faults/exemption.h"

namespace {

using kova::faults::Call;
using kova::faults::Fault;
using kova::faults::ScopedFault;

// Sets only the error and the number of failures. Skip count, filters and probability keep their
// defaults, so the fault hits the next matching call on whichever thread makes it. With the
// default of one failure, the call after it is real again.
Fault Failing(int error, int64_t times = 1) {
  Fault fault;
  fault.error = error;
  fault.times = times;
  return fault;
}

// Armed faults belong to the whole process, not to a test object, so the fixture brackets each
// test: it first proves that the layer is in place, and afterwards disarms whatever the test
// armed.
class FaultsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body. Without the layer, the bodies would
  // run against real calls and fail in confusing ways.
  void SetUp() override { ASSERT_TRUE(kova::faults::Interposing()); }
  // A kForever fault does not run out by itself. Left armed, it would go on failing calls in the
  // tests that follow.
  void TearDown() override { kova::faults::DisarmAll(); }
};

TEST_F(FaultsTest, ThreadStartsFailInsideTheStandardLibrary) {
  kova::faults::Arm(Call::kPthreadCreate, Failing(EAGAIN));
  try {
    std::thread([] {}).join();
    FAIL() << "the thread started";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EAGAIN);
  }
  EXPECT_EQ(kova::faults::Injected(Call::kPthreadCreate), 1u);
  // Armed once: the next start goes through.
  std::thread([] {}).join();

#if defined(__GLIBCXX__)
  // libc++'s std::async, whose thread cannot start, waits for ever in its
  // own clean-up for the task that never ran (libc++ 14): the library uses
  // kova::Thread, never std::async.
  kova::faults::Arm(Call::kPthreadCreate, Failing(EAGAIN));
  EXPECT_THROW(std::async(std::launch::async, [] {}).wait(), std::system_error);
#endif
}

TEST_F(FaultsTest, FailedCallsSetErrnoAndDoNothingElse) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  {
    // The scope ends the fault with the block, so the read after it reaches the pipe.
    const ScopedFault fault(Call::kRead, Failing(ENODEV));
    char byte;
    // Cleared first, so that an ENODEV seen afterwards can only come from the failed read.
    errno = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), -1);
    EXPECT_EQ(errno, ENODEV);
  }
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 1) << "the failed read consumed the byte";
  EXPECT_EQ(byte, 'x');
  close(fds[1]);

  // close fails, but the descriptor is released as Linux does.
  kova::faults::Arm(Call::kClose, Failing(EIO));
  errno = 0;
  EXPECT_EQ(close(fds[0]), -1);
  EXPECT_EQ(errno, EIO);
  // F_GETFD on a number that is no longer open gives EBADF, which shows that the descriptor is
  // gone although close returned -1.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FaultsTest, SkipTimesAndForever) {
  Fault fault = Failing(EMFILE, 2);
  // With skip 1 and times 2, four calls go: real, failed, failed, real. That is the 0, -EMFILE,
  // -EMFILE, 0 expected below.
  fault.skip = 1;
  kova::faults::Arm(Call::kEventfd, fault);
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) {
    const int fd = eventfd(0, EFD_CLOEXEC);
    // errno is read straight after the call, before close or another library call can change it.
    results.push_back(fd < 0 ? -errno : 0);
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(results, (std::vector<int>{0, -EMFILE, -EMFILE, 0}));

  kova::faults::Arm(Call::kEpollCreate1, Failing(ENOMEM, Fault::kForever));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(epoll_create1(0), -1);
  EXPECT_EQ(kova::faults::Injected(Call::kEpollCreate1), 5u);
  // Needed before the real call below: a kForever fault would fail that one as well.
  kova::faults::Disarm(Call::kEpollCreate1);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  EXPECT_GE(epoll, 0);
  close(epoll);
}

TEST_F(FaultsTest, FiltersByThreadNameDescriptorAndPath) {
  Fault byName = Failing(EAGAIN, Fault::kForever);
  // A prefix, not a whole name: "victim" also catches the thread that calls itself "victim_1"
  // below.
  byName.threadNamePrefixes = {"victim"};
  kova::faults::Arm(Call::kSocket, byName);
  const int here = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  EXPECT_GE(here, 0) << "this thread is not named victim";
  close(here);
  int there = 0;
  std::thread([&there] {
    // The thread names itself before it calls socket, since the filter must find the name in place
    // when the call is made. The join then makes the write to `there` visible here.
    pthread_setname_np(pthread_self(), "victim_1");
    there = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  }).join();
  EXPECT_EQ(there, -1);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fault byFd = Failing(EIO, Fault::kForever);
  // Both ends are pipes, where a real lseek fails with ESPIPE. Both calls therefore return -1, and
  // only errno tells them apart: ESPIPE from the kernel, EIO from the fault.
  byFd.fd = fds[1];
  kova::faults::Arm(Call::kLseek, byFd);
  EXPECT_EQ(lseek(fds[0], 0, SEEK_SET), -1);
  EXPECT_EQ(errno, ESPIPE) << "the real call ran on the other descriptor";
  EXPECT_EQ(lseek(fds[1], 0, SEEK_SET), -1);
  EXPECT_EQ(errno, EIO);
  close(fds[0]);
  close(fds[1]);

  Fault byPath = Failing(ENOENT, Fault::kForever);
  // Matches a piece anywhere in the path, so /dev/null opens for real while the path under
  // /sys/class/backlight is caught.
  byPath.pathContains = "backlight";
  kova::faults::Arm(Call::kOpen, byPath);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(devNull, 0);
  close(devNull);
  EXPECT_EQ(open("/sys/class/backlight/panel0-backlight/state", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FaultsTest, ProbabilityIsRepeatableForASeed) {
  // Arms the fault afresh with the seed and writes down 64 polls as a string, '1' for a failed
  // call and '0' for a real one. A poll of no descriptors with a zero time-out returns 0 at once,
  // so a '1' comes from the fault.
  auto pattern = [](uint64_t seed) {
    Fault fault = Failing(EINTR, Fault::kForever);
    fault.probability = 0.5;
    fault.seed = seed;
    // Keeps polls on other threads out, which would otherwise use up draws and shift the pattern.
    fault.thread = kova::faults::ThisThread();
    kova::faults::Arm(Call::kPoll, fault);
    std::string failures;
    for (int i = 0; i < 64; ++i) failures += poll(nullptr, 0, 0) < 0 ? '1' : '0';
    return failures;
  };
  const std::string first = pattern(7);
  EXPECT_EQ(first, pattern(7));
  EXPECT_NE(first, pattern(8));
  const size_t failed = std::count(first.begin(), first.end(), '1');
  // At probability 0.5, 64 calls fail 32 times on average with a standard deviation of 4. The
  // accepted range of 11 to 53 is wide, and the fixed seed gives the same count in each run.
  EXPECT_GT(failed, 10u);
  EXPECT_LT(failed, 54u);
}

TEST_F(FaultsTest, AnExemptedThreadsCallsGoThrough) {
  kova::faults::Arm(Call::kEventfd, Failing(EMFILE, Fault::kForever));
  {
    const kova::faults::ScopedExemption outer;
    {
      // The end of this inner scope must not lift the outer one, so the exemption has to be
      // counted rather than switched on and off.
      const kova::faults::ScopedExemption inner;
      const int fd = eventfd(0, EFD_CLOEXEC);
      EXPECT_GE(fd, 0);
      close(fd);
    }
    // Still exempted: the scopes nest.
    const int fd = eventfd(0, EFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    close(fd);
    // Only this thread is exempted.
    int there = 0;
    std::thread([&there] { there = eventfd(0, EFD_CLOEXEC); }).join();
    EXPECT_EQ(there, -1);
  }
  EXPECT_EQ(eventfd(0, EFD_CLOEXEC), -1);
  EXPECT_EQ(errno, EMFILE);
  // The two failures are the call on the other thread and the one after the outer scope. The two
  // exempted calls are not counted.
  EXPECT_EQ(kova::faults::Injected(Call::kEventfd), 2u);
}

TEST_F(FaultsTest, EpollEventsAreRecorded) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  epoll_event event = {};
  event.events = EPOLLIN | EPOLLWAKEUP;
  // The result is not checked, as the test is about what was asked for: the kernel silently drops
  // EPOLLWAKEUP for a process without the needed capability, while the recorded value still has
  // it.
  epoll_ctl(epoll, EPOLL_CTL_ADD, fds[0], &event);
  EXPECT_EQ(kova::faults::LastEpollCtlEvents(), static_cast<uint32_t>(EPOLLIN | EPOLLWAKEUP));
  close(fds[0]);
  close(fds[1]);
  close(epoll);
}

TEST_F(FaultsTest, SocketOptionsAndShutdownFailWithoutEffect) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  int before = 0;
  socklen_t size = sizeof before;
  ASSERT_EQ(getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &before, &size), 0);

  Fault option = Failing(ENOBUFS, Fault::kForever);
  option.fd = fds[0];
  kova::faults::Arm(Call::kSetsockopt, option);
  // Far from the present size, so that a set that got through would show in `after`.
  const int wanted = 4 * before;
  EXPECT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted), 0)
      << "the other descriptor is not filtered in";
  errno = 0;
  EXPECT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted), -1);
  EXPECT_EQ(errno, ENOBUFS);
  int after = 0;
  // getsockopt writes the length back through this argument, so it is set again before the second
  // use.
  size = sizeof after;
  ASSERT_EQ(getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &after, &size), 0);
  EXPECT_EQ(after, before) << "the failed call set the option";
  // One, not two: the call on fds[1] did not match the filter and is not counted.
  EXPECT_EQ(kova::faults::Injected(Call::kSetsockopt), 1u);

  {
    const ScopedFault fault(Call::kShutdown, Failing(EIO));
    errno = 0;
    EXPECT_EQ(shutdown(fds[0], SHUT_RDWR), -1);
    EXPECT_EQ(errno, EIO);
  }
  // Not shut down: both directions still carry packets.
  ASSERT_EQ(send(fds[0], "a", 1, MSG_NOSIGNAL), 1);
  ASSERT_EQ(send(fds[1], "b", 1, MSG_NOSIGNAL), 1);
  char byte = 0;
  EXPECT_EQ(recv(fds[1], &byte, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(recv(fds[0], &byte, 1, MSG_DONTWAIT), 1);
  // Disarmed (armed once): the next shutdown is real, and the peer reads the end.
  EXPECT_EQ(shutdown(fds[0], SHUT_RDWR), 0);
  // A result of 0 means that the peer has shut down its sending side. MSG_DONTWAIT turns a missing
  // end into an error instead of a hang.
  EXPECT_EQ(recv(fds[1], &byte, 1, MSG_DONTWAIT), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(FaultsTest, AResultReplacesTheCallAndLeavesErrno) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  const char packet[] = "123456789";
  struct Case {
    long result;
    ssize_t returned;
  };
  // Three results for a send of nine bytes: nothing taken, a short count of 3, and a failure that
  // sets no errno.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{-1, -1}}) {
    SCOPED_TRACE(c.result);
    Fault fault = Failing(EPIPE);
    // The fault now carries both an error (EPIPE) and a result. The result wins, and the error is
    // not put into errno.
    fault.result = c.result;
    fault.thread = kova::faults::ThisThread();
    kova::faults::Arm(Call::kSend, fault);
    // A marker that no call here would set, so any write to errno shows.
    errno = 1234;
    EXPECT_EQ(send(fds[0], packet, 9, MSG_NOSIGNAL), c.returned);
    EXPECT_EQ(errno, 1234) << "errno is not the fault's";
    // Arming starts the count again, which is why it is 1 in each round and not 1, 2, 3.
    EXPECT_EQ(kova::faults::Injected(Call::kSend), 1u);
    char buffer[16];
    // An empty queue gives -1 with EAGAIN under MSG_DONTWAIT, so not even the "sent" 3 bytes
    // arrived.
    EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT), -1) << "something was sent";
    EXPECT_EQ(errno, EAGAIN);
  }
  // Armed once each time: the next send is real.
  EXPECT_EQ(send(fds[0], packet, 9, MSG_NOSIGNAL), 9);
  char buffer[16];
  EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT), 9);

  // A read that reports the end of a pipe that still holds a byte.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  // Neither times nor error is set: the default is one replaced call, so the second read below
  // gets the byte.
  Fault atEnd;
  atEnd.result = 0;
  atEnd.fd = pipeFds[0];
  kova::faults::Arm(Call::kRead, atEnd);
  char byte = 0;
  EXPECT_EQ(read(pipeFds[0], &byte, 1), 0);
  EXPECT_EQ(read(pipeFds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');

  // close releases the descriptor whatever it returns.
  Fault closed;
  closed.result = 0;
  kova::faults::Arm(Call::kClose, closed);
  EXPECT_EQ(close(pipeFds[0]), 0);
  // Even with a faked success the number is really closed, as in the failing case of the earlier
  // test.
  EXPECT_EQ(fcntl(pipeFds[0], F_GETFD), -1);
  close(pipeFds[1]);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(FaultsTest, NamesParse) {
  Call call;
  ASSERT_TRUE(kova::faults::ParseCall("epoll_wait", &call));
  EXPECT_EQ(call, Call::kEpollWait);
  EXPECT_STREQ(kova::faults::CallName(Call::kPthreadCreate), "pthread_create");
  // A function without a Call value is refused.
  EXPECT_FALSE(kova::faults::ParseCall("fork", &call));
  ASSERT_TRUE(kova::faults::ParseCall("setsockopt", &call));
  EXPECT_EQ(call, Call::kSetsockopt);
  ASSERT_TRUE(kova::faults::ParseCall("shutdown", &call));
  EXPECT_EQ(call, Call::kShutdown);
  EXPECT_STREQ(kova::faults::CallName(Call::kShutdown), "shutdown");
  int error = 0;
  ASSERT_TRUE(kova::faults::ParseErrno("ENODEV", &error));
  EXPECT_EQ(error, ENODEV);
  // Plain numbers are taken as well as names, but 0 is refused below because it stands for no
  // error.
  ASSERT_TRUE(kova::faults::ParseErrno("11", &error));
  EXPECT_EQ(error, 11);
  EXPECT_FALSE(kova::faults::ParseErrno("EWHATEVER", &error));
  EXPECT_FALSE(kova::faults::ParseErrno("0", &error));
}

}  // namespace
