// MessageLoss: how a transport tells that a nanoapp's message reached no
// client of the library: it was sent while no daemon ran or to a dead HAL,
// the daemon that had it queued was killed, or the daemon had no client
// connected. The simulated device prints each one as a note, so that a
// message lost during a restart has its line on the timeline.
//
// Owned by its transport. SetObserver() and Report() are safe from any
// thread; the observer runs on the reporting thread, with no lock of this
// object held (a transport may report while it holds its own locks, so the
// observer must not call back into the transport).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace kova {
namespace engine {

class MessageLoss {
 public:
  using Observer = std::function<void(const std::string& text)>;

  MessageLoss() = default;
  MessageLoss(const MessageLoss&) = delete;
  MessageLoss& operator=(const MessageLoss&) = delete;

  // "drop_detect's message type 6 was lost: no daemon runs".
  static std::string Text(const std::string& nanoapp, uint32_t messageType, const std::string& why);

  void SetObserver(Observer observer) EXCLUDES(mu_);
  // One lost message of `nanoapp` (its name), with the reason.
  void Report(const std::string& nanoapp, uint32_t messageType, const std::string& why)
      EXCLUDES(mu_);

 private:
  port::Mutex mu_;
  Observer observer_ GUARDED_BY(mu_);
};

}  // namespace engine
}  // namespace kova
