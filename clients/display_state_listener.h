// Watches the display panel's backlight state in sysfs and tells the owner
// the state after every read. The owner derives from this class and
// implements onDisplayStateChange(); the listener owns one polling thread.
//
// Threads: startDisplayStatePolling() and stopDisplayStatePolling() are called
// by the owner (never concurrently with each other, never from
// onDisplayStateChange). onDisplayStateChange() runs only on the polling
// thread, one call at a time, in the order of the reads.
//
// Stopping: the base destructor stops and joins the polling thread, but it
// runs after the owner's part of the object is gone, so a notification that
// races with it would call a pure virtual of a half-destroyed object. Every
// owner therefore calls stopDisplayStatePolling() first in its own
// destructor; once that returns, no notification is running or will run.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"

class DisplayStateListener {
 public:
  enum DisplayState {
    ON = 0,
    OFF = 1,
    LP = 2,
  };

  // The kernel's backlight state file.
  static constexpr char kDisplayStatePath[] = "/sys/class/backlight/panel0-backlight/state";

  DisplayStateListener();
  // Stops and joins the polling thread if one was started.
  virtual ~DisplayStateListener();

  DisplayStateListener(const DisplayStateListener&) = delete;
  DisplayStateListener& operator=(const DisplayStateListener&) = delete;
  DisplayStateListener(DisplayStateListener&&) = delete;
  DisplayStateListener& operator=(DisplayStateListener&&) = delete;

  // Called on the polling thread after every successful read of the file,
  // also when the state did not change.
  virtual void onDisplayStateChange(DisplayState state) = 0;

  // Starts the polling thread unless one was started before (whether or not
  // it still runs) or polling was stopped. Throws std::system_error when the
  // thread cannot be created, as std::thread does.
  void startDisplayStatePolling();

 protected:
  // Watches `state_path` instead of the kernel's file. For tests only.
  explicit DisplayStateListener(std::string state_path);

  // Stops the polling thread and waits for it; returns within a bounded time
  // even while the thread waits for the file. Idempotent; a later
  // startDisplayStatePolling() does nothing. REQUIRES: not called on the
  // polling thread (that is, not from onDisplayStateChange).
  void stopDisplayStatePolling() EXCLUDES(wake_mutex_);

  // The polling thread's body.
  void displayStatePollingThread() EXCLUDES(wake_mutex_);
  // Reads the file from its start and notifies the parsed state.
  void readDisplayStateFile(int fd);
  // Notifies the state that `content` names.
  void parseDisplayState(const std::string& content);

 private:
  // Creates the wake-up descriptor and publishes it; -1 when it cannot be
  // created.
  int createWakeFd() EXCLUDES(wake_mutex_);
  void closeWakeFd() EXCLUDES(wake_mutex_);

  // Written only by the owner's thread (start and stop).
  std::thread polling_thread_;
  // Set once by stopDisplayStatePolling(); read by the polling thread.
  std::atomic<bool> stop_polling_{false};

  // Constant after construction.
  const std::string state_path_;

  port::Mutex wake_mutex_;
  // The polling thread's eventfd that stopDisplayStatePolling() signals; -1
  // while the thread has none. Created and closed by the polling thread.
  int wake_fd_ GUARDED_BY(wake_mutex_) = -1;
};
