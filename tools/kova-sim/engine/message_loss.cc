/*
 * Words a lost message as one line of text and passes it to the observer, if one is set.
 */
#include "tools/kova-sim/engine/message_loss.h"

#include <utility>

namespace kova {
namespace engine {

std::string MessageLoss::Text(const std::string& nanoapp, uint32_t messageType,
                              const std::string& why) {
  return nanoapp + "'s message type " + std::to_string(messageType) + " was lost: " + why;
}

void MessageLoss::SetObserver(Observer observer) {
  port::MutexLock lock(&mu_);
  observer_ = std::move(observer);
}

void MessageLoss::Report(const std::string& nanoapp, uint32_t messageType, const std::string& why) {
  // Copied under the lock, so SetObserver() on another thread cannot destroy the function during
  // the call.
  Observer observer;
  {
    port::MutexLock lock(&mu_);
    observer = observer_;
  }
  if (observer) observer(Text(nanoapp, messageType, why));
}

}  // namespace engine
}  // namespace kova
