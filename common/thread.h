// Thread: the one way the library starts a thread. It starts a named thread
// over pthread_create and reports a failure as the errno that the system
// gave, never by throwing: a thread that cannot start on a binder or socket
// thread must not end the process, and the library builds without
// exceptions.
//
// A Thread owns one joinable thread from a successful Start() until Join()
// or Detach();
// StartDetached() starts one that nobody joins. The owner joins its thread
// before the members that the thread uses go; a Thread still joinable when
// destroyed joins it then, so no thread outlives its handle.
//
// Threads: Start, Join and the move operations are the owner's, one thread at
// a time; Finished and WaitUntilFinished are safe from any thread while the
// handle lives and is joinable. A thread that needs to know whether it is the
// handle's own records its ID itself: the handle is set only once Start
// returns, which may be after the thread has begun.
#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>
#include <memory>

#include "common/clock.h"

namespace kova {

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread named `name` (at most 15 characters, all
  // that the kernel keeps), named so when this returns. 0, or the errno of
  // the failure: nothing of `body` runs then and this handle stays empty.
  // REQUIRES: !joinable().
  int Start(const char* name, std::function<void()> body);

  // The same for a thread that nobody joins; it names itself first thing.
  static int StartDetached(const char* name, std::function<void()> body);

  bool joinable() const { return state_ != nullptr; }
  // Waits for the thread to end; the handle is empty afterwards.
  // REQUIRES: joinable(), and not called on the thread itself.
  void Join();
  // Lets the thread run on unjoined (the thread itself may call this, as it
  // cannot join itself); the handle is empty afterwards.
  // REQUIRES: joinable().
  void Detach();
  // Whether the thread's body has returned (the thread may still be ending).
  // REQUIRES: joinable().
  bool Finished() const;
  // Waits until the body has returned or `deadline` has passed on `clock`;
  // whether it returned. REQUIRES: joinable().
  bool WaitUntilFinished(Clock::SteadyTime deadline, Clock* clock = Clock::Real()) const;

 private:
  // What the thread and its handle share: the body, and whether it returned.
  struct State;

  // Starts `state` on a new thread; 0 or the errno.
  static int Launch(const std::shared_ptr<State>& state, bool detached, pthread_t* thread);
  static void* Run(void* state);

  std::shared_ptr<State> state_;
  pthread_t thread_{};
};

}  // namespace kova
