// How the stand-in's proxies carry a call across the process boundary that a
// device has and this host does not.
//
// Outgoing: a proxy runs the service's code on the calling thread and marks
// the thread with an OutgoingCall for that time. Incoming: a proxy of an
// object of this process (a callback that a HAL holds) runs the object's code
// through RunIncomingCall, on a thread of the process's binder thread pool
// (android/binder_process.h), and waits for it, as the HAL's thread waits on
// its transaction; a call that arrives on a thread inside an OutgoingCall is
// the service calling back while this process waits on it, and runs on that
// thread, as binder sends it back to the waiting thread.
//
// Safe to use from any thread.
#pragma once

#include <functional>

namespace binder_standin {

// Marks the calling thread as waiting on an outgoing call for its scope.
class OutgoingCall {
 public:
  OutgoingCall();
  ~OutgoingCall();
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;
};

// Runs `work` as an incoming call (above) and returns once it has run.
void RunIncomingCall(const std::function<void()>& work);

}  // namespace binder_standin
