// A seam for tests of KovaReporter's thread start: it makes the next starts
// of the reporting thread fail as the system does when it has no thread to
// give (std::system_error, EAGAIN). Production code never calls it. Safe from
// any thread.
#pragma once

namespace android {
namespace hardware {
namespace zentra {
namespace vetro {
namespace vendor {
namespace chreatoms {
namespace testing {

// The next `count` attempts to start the reporting thread fail.
void FailNextReportingThreadStarts(int count);

}  // namespace testing
}  // namespace chreatoms
}  // namespace vendor
}  // namespace vetro
}  // namespace zentra
}  // namespace hardware
}  // namespace android
