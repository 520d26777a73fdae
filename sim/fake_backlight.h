// The simulated display backlight: a one-file FUSE file system whose "state"
// file behaves like the kernel's sysfs attribute of that name, so code that
// opens, reads and polls the real path runs unchanged against it.
//
// The owner (a test or the simulated device) mounts it on a directory,
// normally MakePrivateBacklightDir()'s (sim/private_namespace.h), and changes
// the text with SetState(). Mount() starts one thread that serves the kernel's
// requests; Unmount() or the destructor stops and joins it. Mount(),
// Unmount(), Unregister() and Register() are for the owner's thread;
// everything else is safe to call from any thread.
//
// What a reader of "state" sees, as with sysfs:
//  - a regular file, mode 0444, size 4096, seekable; reads of any size at any
//    offset serve the current text (no page cache; the text may hold any
//    bytes, including NUL);
//  - poll() always reports POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM, and
//    also POLLPRI | POLLERR from a SetState() after this open file's last
//    read (or from the open, before its first read) until its next read.
//    So poll(fd, {POLLPRI}, -1) returns revents POLLPRI | POLLERR once per
//    change; several changes before the next read make one event. Each open
//    file keeps its own mark;
//  - after Unmount(), poll() returns POLLERR alone (a poll that was waiting
//    wakes with it) and reads fail with ENOTCONN; the file stays open until
//    the reader closes it;
//  - after Unregister() (the backlight device goes away: driver unbind or
//    rebind, panel re-probe, display unplug), "state" is gone from the
//    directory (lookups and opens fail with ENOENT), and every file open on
//    it is dead for good: poll() returns POLLPRI | POLLERR at once, every
//    time, and reads fail with ENODEV. A poll that was waiting wakes with
//    them, as on the device's last change. After Register() the file can be
//    opened again and behaves as a fresh one; files opened before stay dead,
//    as sysfs makes a new attribute for a device registered anew. (Seeking
//    stays with the kernel's FUSE code, which does not ask the file system,
//    so it never fails here.)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"

struct fuse_session;
struct fuse_pollhandle;

namespace kova {
namespace sim {

class FakeBacklight {
 public:
  // The name of the file inside the mounted directory.
  static constexpr const char* kStateFileName = "state";

  // What the file system has served, for tests to wait on.
  struct Counters {
    uint64_t readsServed = 0;   // read requests answered
    uint64_t pollsArmed = 0;    // polls that found no event and will be woken
    int openFiles = 0;          // files open now (0 after Unmount)
    uint64_t deadPolls = 0;     // polls of dead files (each returned at once)
    uint64_t deadReads = 0;     // reads of dead files (each failed with ENODEV)
    uint64_t refusedOpens = 0;  // lookups and opens refused while unregistered
  };

  explicit FakeBacklight(std::string initial_text = "On\n");
  ~FakeBacklight();
  FakeBacklight(const FakeBacklight&) = delete;
  FakeBacklight& operator=(const FakeBacklight&) = delete;

  // Whether this process can open /dev/fuse; `reason` says why not.
  static bool FuseAvailable(std::string* reason);

  // Mounts the file system on `directory` (an existing directory) and returns
  // once the kernel's handshake is done. False with a one-line `error` when
  // already mounted, /dev/fuse is missing or the mount is refused.
  bool Mount(const std::string& directory, std::string* error) EXCLUDES(mutex_);

  // Detaches the mount, stops the serving thread and ends the connection.
  // Returns promptly even while readers hold the file open or wait in poll.
  // Does nothing when not mounted; Mount() may be called again afterwards.
  void Unmount() EXCLUDES(mutex_);

  // Sets the text that reads serve and raises one priority event on every
  // open file, also when the text is unchanged. Before Mount() it only sets
  // the text.
  void SetState(std::string text) EXCLUDES(mutex_);

  // Takes the file away as an unregistered device does (see above); a
  // mounted file system also drops the kernel's cached name at once. For the
  // owner's thread. Does nothing when unregistered already.
  void Unregister() EXCLUDES(mutex_);
  // Brings the file back with the current text, for new opens. For the
  // owner's thread.
  void Register() EXCLUDES(mutex_);

  std::string state() const EXCLUDES(mutex_);
  Counters counters() const EXCLUDES(mutex_);

  // Waits until `done(counters())` holds; false if `timeout` passes first.
  bool WaitFor(const std::function<bool(const Counters&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const EXCLUDES(mutex_);

 private:
  struct OpenFile {
    uint64_t seenGeneration = 0;            // generation_ at this file's last read
    fuse_pollhandle* pollHandle = nullptr;  // latest one from the kernel
    bool dead = false;                      // opened before the latest Unregister()
  };
  class Requests;  // the FUSE request handlers, on the serving thread

  // The steps of Mount(): the FUSE device mounted on `directory` (its
  // descriptor, or -1), the libfuse session on it with the serving thread's
  // wake-up descriptor, and the kernel's handshake (false after 10 s).
  // Each undoes what it did when it fails, with `error` set.
  int MountFuse(const std::string& directory, std::string* error);
  bool StartSession(const std::string& directory, int fuse_fd, std::string* error);
  bool WaitForHandshake() EXCLUDES(mutex_);

  void Serve();  // the serving thread's body
  void DropOpenFiles() EXCLUDES(mutex_);
  // Wakes every poll that waits on an open file. REQUIRES: mutex_ held, so
  // that each handle stays alive while it is used.
  void NotifyPollers() REQUIRES(mutex_);
  // For a lookup of "state": true while registered; otherwise counts a
  // refused open and returns false.
  bool AllowLookup() EXCLUDES(mutex_);

  // Set by Mount() and cleared by Unmount(), on the owner's thread; the
  // serving thread uses them only while it runs.
  std::string directory_;
  fuse_session* session_ = nullptr;
  int wake_fd_ = -1;  // eventfd that tells the serving thread to end
  std::thread thread_;

  mutable port::Mutex mutex_;
  mutable port::CondVar changed_;  // signalled when counters_ or initialized_ change
  std::string text_ GUARDED_BY(mutex_);
  uint64_t generation_ GUARDED_BY(mutex_) = 1;                  // raised by every SetState()
  std::map<uint64_t, OpenFile> open_files_ GUARDED_BY(mutex_);  // by file handle
  uint64_t next_file_handle_ GUARDED_BY(mutex_) = 1;
  Counters counters_ GUARDED_BY(mutex_);
  bool initialized_ GUARDED_BY(mutex_) = false;  // kernel handshake done
  bool registered_ GUARDED_BY(mutex_) = true;    // "state" is in the directory
};

}  // namespace sim
}  // namespace kova
