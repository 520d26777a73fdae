// Helpers shared by the KovaReporter tests: numbered atoms, counts of the
// process's threads (the reporter names its thread "KovaReporter") and a
// report made on a thread of its own.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "reporting/kova_reporter.h"

namespace kova {
namespace testing {

// An atom whose values are [intValue producer, intValue sequence].
inline ::aidl::android::frameworks::stats::VendorAtom NumberedAtom(int32_t atom_id,
                                                                   int32_t sequence,
                                                                   int32_t producer = 0) {
  using ::aidl::android::frameworks::stats::VendorAtomValue;
  ::aidl::android::frameworks::stats::VendorAtom atom;
  atom.atomId = atom_id;
  atom.values = {VendorAtomValue::make<VendorAtomValue::intValue>(producer),
                 VendorAtomValue::make<VendorAtomValue::intValue>(sequence)};
  return atom;
}

inline int32_t ProducerOf(const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  using ::aidl::android::frameworks::stats::VendorAtomValue;
  return atom.values.at(0).get<VendorAtomValue::intValue>();
}

inline int32_t SequenceOf(const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  using ::aidl::android::frameworks::stats::VendorAtomValue;
  return atom.values.at(1).get<VendorAtomValue::intValue>();
}

// Threads of this process whose name `matches`.
inline int CountThreadsWhere(const std::function<bool(const std::string&)>& matches) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string thread_name;
    if (std::getline(comm, thread_name) && matches(thread_name)) ++count;
  }
  closedir(tasks);
  return count;
}

// Threads of this process whose name is `name`.
inline int CountThreadsNamed(const std::string& name) {
  return CountThreadsWhere([&name](const std::string& thread_name) { return thread_name == name; });
}

// Every thread of this process.
inline int CountThreads() {
  return CountThreadsWhere([](const std::string&) { return true; });
}

inline int CountReportingThreads() { return CountThreadsNamed("KovaReporter"); }

// Reports one atom with KovaReporter::reportVendorAtom on a thread of its
// own, so that a test can tell whether the call returns while something
// (a held log line) holds it up. `before` runs first on that thread. The
// destructor joins the thread: let go of whatever may hold it first.
class ReportOnThread {
 public:
  explicit ReportOnThread(::aidl::android::frameworks::stats::VendorAtom atom,
                          std::function<void()> before = nullptr)
      : thread_([this, atom = std::move(atom), before = std::move(before)] {
          if (before) before();
          ::android::hardware::zentra::vetro::vendor::chreatoms::KovaReporter::reportVendorAtom(
              atom);
          returned_.set_value();
        }) {}
  ~ReportOnThread() { thread_.join(); }
  ReportOnThread(const ReportOnThread&) = delete;
  ReportOnThread& operator=(const ReportOnThread&) = delete;

  // Waits until the report has returned; false on time-out.
  bool WaitReturned(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return returned_future_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::promise<void> returned_;
  std::future<void> returned_future_ = returned_.get_future();
  std::thread thread_;  // last: it starts once the members above are built
};

}  // namespace testing
}  // namespace kova
