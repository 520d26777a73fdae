// StatsService: the process's FakeStatsService for tests, published on first
// use and never destroyed. KovaReporter is process-wide and may report until
// exit, so a test program keeps one stats service for all its tests; tests
// count atoms from where the record stood when they started (a HalDevice::Mark,
// or the count they read first). Safe to call from any thread.
#pragma once

#include <android/binder_interface_utils.h>

#include <memory>

#include "sim/fake_stats_service.h"

namespace kova {
namespace test {

inline sim::FakeStatsService& StatsService() {
  // Never destroyed: the reporter may use it until exit.
  static const std::shared_ptr<sim::FakeStatsService>* const stats = [] {
    auto* service = new std::shared_ptr<sim::FakeStatsService>(
        ndk::SharedRefBase::make<sim::FakeStatsService>());
    (*service)->Publish();
    return service;
  }();
  return **stats;
}

}  // namespace test
}  // namespace kova
