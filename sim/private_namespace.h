// Private mount namespaces for the simulated device and the tests, so that
// reserved sockets (/dev/socket/NAME) never touch the machine's own /dev.
//
// Call EnterPrivateDevSocket() once, first thing in main(), before any thread
// starts: it unshares the mount namespace of the whole process and overlays
// /dev with a private, writable layer that holds an empty /dev/socket.
#pragma once

#include <string>

namespace kova {
namespace sim {

// True when the process now has a private /dev/socket. On failure (not root,
// no namespaces) `error` says why and nothing was changed.
bool EnterPrivateDevSocket(std::string* error);

// True once EnterPrivateDevSocket() has succeeded in this process: its
// /dev/socket is its own, so reserved names (such as "chre") may be used
// without reaching the machine's. Safe to call from any thread.
bool InPrivateDevSocket();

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
