// Private mount namespaces for the simulated device and the tests, so that
// reserved sockets (/dev/socket/NAME) never touch the machine's own /dev.
//
// Call EnterPrivateDevSocket() once, first thing in main(), before any thread
// starts: it unshares the mount namespace of the whole process and gives it
// a /dev of its own that holds an empty /dev/socket. As root, /dev is
// overlaid with a private, writable layer. Without root, the process first
// enters a user namespace of its own (unshare(CLONE_NEWUSER), which the
// kernel refuses once a second thread runs), where it is root, and a tmpfs
// on /dev shows the machine's entries bound one by one: the process then
// mounts as root does, but reaches no file of the machine that it could not
// reach before (a /dev/fuse that only root may open stays closed to it).
#pragma once

#include <string>

namespace kova {
namespace sim {

// True when the process now has a private /dev/socket. On failure (no
// namespaces: a kernel without them, user namespaces not allowed, a
// chroot, threads already running) `error` says why; the machine's mounts
// were never changed.
bool EnterPrivateDevSocket(std::string* error);

// True once EnterPrivateDevSocket() has succeeded in this process: its
// /dev/socket is its own, so reserved names (such as "chre") may be used
// without reaching the machine's. Safe to call from any thread.
bool InPrivateDevSocket();

// Whether the process is root of the machine: root in the initial user
// namespace, which no resource limit holds. False for root inside a user
// namespace (EnterPrivateDevSocket()'s without root, or any other). Safe to
// call from any thread.
bool HasMachineRoot();

// Whether a socket can be created in /dev/socket (private or not).
bool ReservedSocketsWritable();

// The file system path of a reserved-namespace socket name.
std::string ReservedSocketPath(const std::string& name);

// A socket name unique within this process, starting with `prefix`.
std::string UniqueSocketName(const std::string& prefix);

// The directory of the display backlight's sysfs attributes.
extern const char kBacklightDir[];

// Makes kBacklightDir an empty directory of this process's own, where a
// FakeBacklight (sim/fake_backlight.h) can be mounted: a tmpfs covers
// /sys/class/backlight, or /sys/class where the machine has no backlight
// class (the other classes are then hidden from this process). Needs a
// successful EnterPrivateDevSocket() first; the machine's own /sys is never
// changed. Safe to call from any thread and more than once: later calls
// return the first call's result. On failure `error` says why.
bool MakePrivateBacklightDir(std::string* error);

}  // namespace sim
}  // namespace kova
