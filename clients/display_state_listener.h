// Watches the display panel's backlight state in sysfs and tells the owner
// the state after every read. The owner derives from this class and
// implements onDisplayStateChange(); the listener owns one polling thread.
//
// The back-off waits are on a kova::Clock (the real one unless a test gives
// its own, which must outlive the listener).
//
// Threads: startDisplayStatePolling() and stopDisplayStatePolling() are called
// by the owner (never concurrently with each other, never from
// onDisplayStateChange). onDisplayStateChange() runs only on the polling
// thread, one call at a time, in the order of the reads.
//
// A state file that goes away (its device is unregistered: poll reports an
// error, or seeking or reading it fails) is closed and opened again after a
// back-off; so is one that cannot be opened when polling starts. Once it
// opens, it is read and its state delivered as at the start. Each loss is
// logged once; attempts that fail again before a state was delivered log
// nothing, and the first read that succeeds after a logged failure logs
// "Display state file is readable again". A poll that fails (other than by
// an interruption) is retried after the same back-off on the same file.
//
// Stopping: the base destructor stops and joins the polling thread, but it
// runs after the owner's part of the object is gone, so a notification that
// races with it would call a pure virtual of a half-destroyed object. Every
// owner therefore calls stopDisplayStatePolling() first in its own
// destructor; once that returns, no notification is running or will run.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/thread.h"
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

  // The waits before the attempts to open the state file again, and before
  // a poll that failed is tried again: kReopenInitialDelay first, then twice
  // the previous wait, at most kReopenMaxDelay. A driver rebind or a panel
  // re-probe brings the file back within about a second; an unplugged
  // display may stay away for good, which then costs one attempt a minute,
  // and a display that comes back is seen within a minute. The schedule
  // starts over once the file has signalled a change that was read.
  static constexpr std::chrono::milliseconds kReopenInitialDelay{1000};
  static constexpr std::chrono::milliseconds kReopenMaxDelay{60000};

  // The wait that follows one of `delay` in that schedule.
  static std::chrono::milliseconds nextReopenDelay(std::chrono::milliseconds delay);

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
  // it still runs) or polling was stopped. 0, or the errno when the thread
  // cannot be created; a later call tries again.
  int startDisplayStatePolling();

 protected:
  // Watches `state_path` instead of the kernel's file, and waits out the
  // back-off on `clock`. For tests only.
  explicit DisplayStateListener(std::string state_path, kova::Clock* clock = kova::Clock::Real());

  // Stops the polling thread and waits for it; returns within a bounded time
  // in every state of the thread (waiting for the file, or before opening it
  // again). Idempotent; a later startDisplayStatePolling() does nothing.
  // REQUIRES: not called on the polling thread (that is, not from
  // onDisplayStateChange).
  void stopDisplayStatePolling() EXCLUDES(wake_mutex_);

  // The polling thread's body.
  void displayStatePollingThread() EXCLUDES(wake_mutex_);
  // Reads the file from its start and notifies the parsed state; false
  // (after logging why) when seeking or reading failed.
  bool readDisplayStateFile(int fd);
  // Notifies the state that `content` names.
  void parseDisplayState(const std::string& content);

 private:
  // What the polling thread keeps between its steps; only it touches this.
  struct PollingRun {
    // The wake-up descriptor, -1 while there is none.
    int wakeFd = -1;
    // Creating the wake-up descriptor failed once already.
    bool wakeFdFailureLogged = false;
    // A failure has been logged since the last delivered state, so further
    // failed attempts stay quiet.
    bool quiet = false;
    // A priority event was read since the file was last opened.
    bool changeRead = false;
  };

  // Opens the state file; -1 (logged unless run->quiet) when it cannot.
  int openStateFile(PollingRun* run);
  // Reads the open file, then waits for its priority events and reads it
  // after each, until polling stops or the file is gone. Closes `fd`, unless
  // poll reported that it is not open.
  void watchStateFile(int fd, PollingRun* run) EXCLUDES(wake_mutex_);
  // The loop of watchStateFile after the first read.
  void pollStateFile(int fd, PollingRun* run) EXCLUDES(wake_mutex_);
  // readDisplayStateFile, logging no failure when `quiet` (the file failed
  // before and is being retried); a quiet read that succeeds logs that the
  // file is readable again, before the owner is notified.
  bool readStateFile(int fd, bool quiet);
  // Logs that the file is gone unless run->quiet; quiet from then on.
  static void noteFileGone(PollingRun* run, short poll_events);
  // Waits for the back-off `delay` on the clock; false when polling was
  // stopped.
  bool waitBeforeRetry(std::chrono::milliseconds delay) EXCLUDES(wake_mutex_);

  // Creates the wake-up descriptor and publishes it; -1 when it cannot be
  // created (logged unless `quiet`).
  int createWakeFd(bool quiet) EXCLUDES(wake_mutex_);
  void closeWakeFd() EXCLUDES(wake_mutex_);

  // Constant after construction.
  const std::string state_path_;
  kova::Clock* const clock_;

  // Synchronises itself.
  //
  // Set once, without a lock, by stopDisplayStatePolling() (on the owner's
  // thread); read by the owner's start and by the polling thread, which also
  // tests it under wake_mutex_ before it waits to retry.
  std::atomic<bool> stop_polling_{false};

  port::Mutex wake_mutex_;
  // Signalled by stopDisplayStatePolling() while the thread waits before a
  // retry.
  port::CondVar stop_requested_;
  // The polling thread's eventfd that stopDisplayStatePolling() signals; -1
  // while the thread has none. Created and closed by the polling thread.
  int wake_fd_ GUARDED_BY(wake_mutex_) = -1;

  // Written only by the owner's thread (start and stop), so no lock. Declared
  // last, after everything its thread uses; stopDisplayStatePolling() joins
  // it before any member goes.
  kova::Thread polling_thread_;
};

// The states' values are part of the exported interface (the owner's
// override receives them).
static_assert(DisplayStateListener::ON == 0 && DisplayStateListener::OFF == 1 &&
                  DisplayStateListener::LP == 2,
              "DisplayStateListener::DisplayState values are fixed");
