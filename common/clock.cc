/*
 * Adapts the system's steady and boot clocks to the Clock interface, as one shared instance.
 */
#include "common/clock.h"

#include <android-base/no_destructor.h>

namespace kova {
namespace {

class RealClock final : public Clock {
 public:
  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }
  BootTime BootNow() override { return android::base::boot_clock::now(); }

 protected:
  bool Wait(port::CondVar* cv, port::Mutex* mu, SteadyTime deadline,
            const std::function<bool()>& done) override REQUIRES(mu) {
    // The deadline passes through unconverted, since SteadyNow reads the same steady_clock.
    return cv->WaitUntil(mu, deadline, done);
  }
};

}  // namespace

Clock* Clock::Real() {
  // Built on the first call, once even if threads race here.
  static android::base::NoDestructor<RealClock> clock;
  return clock.get();
}

}  // namespace kova
